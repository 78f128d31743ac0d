#pragma once
// View > Frame Definition... as the operator uses it: the dialog opened from the menu, a file
// picked with its file button, OK pressed.

#include "app/DefinitionDialog.h"
#include "app/DefinitionFiles.h"
#include "app/Main.h"
#include "support/WaitUntil.h"
#include "testsupport/Find.h"

#include <QAction>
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

// The definition file `path` chosen and put in force; false when a step did not go through.
inline bool ChooseDefinitionFile(TForm1 &form, const QString &path)
{
    Find<QAction>(form, QStringLiteral("actionFrameDefinition"))->trigger();
    auto *dialog = Find<hexframe::DefinitionDialog>(form, QStringLiteral("DefinitionDialog"));
    if (!dialog->isVisible() ||
        !ClickAnsweringFile(Find<QPushButton>(*dialog, QStringLiteral("definitionFile")), path))
        return false;
    const auto *reader = Find<hexframe::DefinitionReader>(*dialog, "definitionReader");
    auto *ok = Find<QPushButton>(*dialog, QStringLiteral("acceptDefinition"));
    if (!WaitUntil([&] { return reader->pending() == 0; }, 10000) || !ok->isEnabled())
        return false;
    QTest::mouseClick(ok, Qt::LeftButton);
    return !dialog->isVisible();
}
