#pragma once
// Answers the modal message boxes that a test provokes: records each box's text and which
// widget had the focus just before it opened, then closes it after `holdMs`.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class ModalWatcher : public QObject
{
public:
    explicit ModalWatcher(int holdMs = 0) : m_holdMs(holdMs)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
        m_poll.start(2);
    }

    QStringList texts;
    QList<QPointer<QWidget>> focusBefore; // the focus widget of the window under each box

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_current)
            return;
        m_current = box;
        texts << box->text();
        QWidget *parent = box->parentWidget();
        focusBefore << (parent ? parent->focusWidget() : nullptr);
        QTimer::singleShot(m_holdMs, box, [box] { box->done(QMessageBox::Ok); });
    }

    QTimer m_poll;
    QPointer<QMessageBox> m_current;
    int m_holdMs;
};
