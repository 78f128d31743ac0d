// The byte fields Edit0..Edit25: the key filter that lets only hex digits in, the checksum
// that follows every change, and the check when the operator leaves a field.
#include "app/Main.h"

#include "app/HexText.h"

#include "app/DefaultHandler.h"
#include "frame/HexByteText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>

using hexframe::HexText;
using hexframe::View;

using hexframe::DefaultHandler;

void TForm1::Edit0Change(QLineEdit *sender)
{
    if (!m_frame.editByte(sender->property("Tag").toInt(), View(sender->text())))
        return;
    // Setting an equal text emits nothing, so Edit25Change only runs on a real change.
    ByteEdits[hexframe::ChecksumIndex]->setText(HexText(m_frame.checksum()));
}

void TForm1::Edit0Exit(QLineEdit *sender)
{
    if (hexframe::IsHexByteText(View(sender->text())))
        return;
    ++m_exitCheckRound;
    m_exitCheckMovingFocus = true;
    sender->setFocus(Qt::OtherFocusReason);
    m_exitCheckMovingFocus = false;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("Invalid Hex Value!"), QMessageBox::Ok, this);
    box.exec();
}

std::optional<char16_t> TForm1::TypedCharacter(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete: // X11 gives it the text DEL, but it types nothing
        return std::nullopt;
    case Qt::Key_Backspace: return u'\b';
    default: break;
    }
    const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (mods == Qt::ControlModifier && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return char16_t(event.key() - Qt::Key_A + 1); // Ctrl+C is 3, Ctrl+V 22, Ctrl+X 24
    const QString text = event.text();
    if (text.isEmpty())
        return std::nullopt;
    return char16_t(text.at(0).unicode());
}

bool TForm1::Edit0KeyPress(QLineEdit *field, QKeyEvent *event)
{
    const std::optional<char16_t> typed = TypedCharacter(*event);
    if (!typed)
        return false; // a key that types nothing: not ours to filter
    const char16_t key = hexframe::FilterKey(*typed);
    if (key == u'\0')
        return true; // discarded
    if (key == *typed)
        return false;
    // A lowercase letter enters as its uppercase twin; the substitute passes this filter.
    const QString upper = QChar(key);
    QKeyEvent substitute(QEvent::KeyPress, Qt::Key_A + (key - u'A'), event->modifiers(), upper,
                         event->isAutoRepeat(), ushort(event->count()));
    QCoreApplication::sendEvent(field, &substitute);
    return true;
}

QLineEdit *TForm1::byteField(QObject *object) const
{
    for (QLineEdit *edit : ByteEdits)
        if (edit == object)
            return edit;
    return nullptr;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    QLineEdit *field = byteField(watched);
    if (!field)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        bool eaten = false;
        DefaultHandler::run([&] { eaten = Edit0KeyPress(field, static_cast<QKeyEvent *>(event)); });
        return eaten;
    }
    if (event->type() == QEvent::FocusOut) {
        // Focus taken by a message box, a menu or another window is not the operator leaving.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !m_closing &&
            !m_exitCheckMovingFocus && isVisible()) {
            // Checked once the focus change is complete, so the box never opens half-way
            // through moving the focus. A check that another field's check overtook is
            // dropped: that field took the focus back before this one was really left.
            QMetaObject::invokeMethod(
                this,
                [this, field, round = m_exitCheckRound] {
                    if (round == m_exitCheckRound)
                        DefaultHandler::run([&] { Edit0Exit(field); });
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}
