// The byte fields Edit0..Edit25: the key filter that lets only hex digits in, the checksum
// that follows every change, and the check when the operator leaves a field.
#include "app/FrameEditor.h"

#include "app/HexText.h"

#include "app/DefaultHandler.h"
#include "app/Placed.h"
#include "frame/HexByteText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace hexframe {

namespace {

constexpr std::array<int, FrameLength> EditLefts = {3,   25,  48,  70,  92,  114, 137, 159, 181,
                                                    204, 226, 248, 270, 293, 315, 337, 359, 382,
                                                    404, 426, 449, 471, 493, 515, 538, 562};
constexpr std::array<int, FrameLength> LabelLefts = {5,   27,  50,  72,  94,  117, 139, 162, 184,
                                                     206, 229, 251, 273, 296, 318, 340, 363, 385,
                                                     407, 430, 452, 475, 497, 519, 542, 564};
constexpr std::array<const char *, FrameLength> DefaultBytes = {
    "AA", "00", "03", "E9", "01", "00", "00", "01", "00", "00", "00", "00", "00",
    "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "98"};

// The caption "nn" of the label over byte nn-1 belongs to these label names.
int LabelNumberForByte(int index)
{
    if (index < 15)
        return index + 3; // "01".."15": Label3..Label17
    if (index < 22)
        return index + 7; // "16".."22": Label22..Label28
    return 43 - index;    // "23".."26": Label21..Label18
}

} // namespace

FrameEditor::FrameEditor(QWidget *client, QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("FrameEditor"));
    for (int i = 0; i < int(FrameLength); ++i) {
        const QByteArray labelName = "Label" + QByteArray::number(LabelNumberForByte(i));
        auto *label = Placed<QLabel>(client, labelName.constData(), {LabelLefts[i], 66, 12, 15});
        label->setText(QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        ByteLabels[i] = label;

        const QByteArray editName = "Edit" + QByteArray::number(i);
        auto *edit = Placed<QLineEdit>(client, editName.constData(), {EditLefts[i], 82, 23, 23});
        edit->setMaxLength(2);
        edit->setText(QLatin1String(DefaultBytes[i]));
        // Two digits must fit in 23 pixels: take back the frame's inner margins.
        edit->setTextMargins(-2, 0, -2, 0);
        edit->setAlignment(Qt::AlignCenter);
        // The byte index; the checksum field keeps Tag 0, which nothing reads.
        edit->setProperty("Tag", i == int(ChecksumIndex) ? 0 : i);
        edit->installEventFilter(this);
        ByteEdits[i] = edit;
    }
    for (int i = 0; i < int(ChecksumIndex); ++i) {
        QLineEdit *edit = ByteEdits[i];
        connect(edit, &QLineEdit::textChanged, this,
                Guarded([this, edit](const QString &) { Edit0Change(edit); }));
    }
    connect(ByteEdits[ChecksumIndex], &QLineEdit::textChanged, this,
            Guarded([this](const QString &) { Edit25Change(); }));

    Label2 = Placed<QLabel>(client, "Label2", {5, 111, 55, 15});
    Label2->setText(QStringLiteral("Send Data"));
    EditSend = Placed<QLineEdit>(client, "EditSend", {1, 127, 583, 23});
}

void FrameEditor::showSent(const SendFrame::Bytes &frame)
{
    // The field is built in one go: the same text as byte by byte, without 26 relayouts; and
    // the same frame as last time leaves it alone (no repaint, nothing for a screen reader).
    QString text(qsizetype(HexBytesLength(FrameLength, HexSpacing::After)), Qt::Uninitialized);
    WriteHexBytes(frame, HexSpacing::After, text.data());
    if (text != EditSend->text())
        EditSend->setText(text);
}

void FrameEditor::Edit0Change(QLineEdit *sender)
{
    if (!m_frame.editByte(sender->property("Tag").toInt(), View(sender->text())))
        return;
    // Setting an equal text emits nothing, so Edit25Change only runs on a real change.
    ByteEdits[ChecksumIndex]->setText(HexText(m_frame.checksum()));
}

void FrameEditor::Edit0Exit(QLineEdit *sender)
{
    if (IsHexByteText(View(sender->text())))
        return;
    ++m_exitCheckRound;
    m_exitCheckMovingFocus = true;
    sender->setFocus(Qt::OtherFocusReason);
    m_exitCheckMovingFocus = false;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("Invalid Hex Value!"), QMessageBox::Ok, m_window);
    box.exec();
}

std::optional<char16_t> FrameEditor::TypedCharacter(const QKeyEvent &event)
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

bool FrameEditor::Edit0KeyPress(QLineEdit *field, QKeyEvent *event)
{
    const std::optional<char16_t> typed = TypedCharacter(*event);
    if (!typed)
        return false; // a key that types nothing: not ours to filter
    const char16_t key = FilterKey(*typed);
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

QLineEdit *FrameEditor::byteField(QObject *object) const
{
    for (QLineEdit *edit : ByteEdits)
        if (edit == object)
            return edit;
    return nullptr;
}

bool FrameEditor::eventFilter(QObject *watched, QEvent *event)
{
    QLineEdit *field = byteField(watched);
    if (!field)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        bool eaten = false;
        DefaultHandler::run([&] { eaten = Edit0KeyPress(field, static_cast<QKeyEvent *>(event)); });
        return eaten;
    }
    if (event->type() == QEvent::FocusOut) {
        // Focus taken by a message box, a menu or another window is not the operator leaving.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !m_closing &&
            !m_exitCheckMovingFocus && m_window->isVisible()) {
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
    return QObject::eventFilter(watched, event);
}

} // namespace hexframe
