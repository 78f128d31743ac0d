#pragma once
// A file dialog answered as the operator answers it.

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// `button` clicked, and the file dialog it opens answered with `path`; false when none opened.
inline bool ClickAnsweringFile(QPushButton *button, const QString &path)
{
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, button, [&] {
        auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!files || answered)
            return;
        answered = true;
        files->selectFile(path);
        static_cast<QDialog *>(files)->accept(); // QFileDialog hides it, but it is the one
    });
    answer.start(5);
    QTest::mouseClick(button, Qt::LeftButton);
    return answered;
}
