#pragma once
// The window's controls that the tests use most, found by their objectName (Find); any other
// control is Find<Type>(form, "name").

#include "app/FrameEditor.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "app/SendListDock.h"
#include "serial/RepeatTimer.h"
#include "testsupport/Find.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <optional>

// The traffic log.
inline hexframe::LogView &ListBox1(const TForm1 &form)
{
    return *Find<hexframe::LogView>(form, QStringLiteral("ListBox1"));
}

// View > Send List's dock.
inline hexframe::SendListDock &SendList(const TForm1 &form)
{
    return *Find<hexframe::SendListDock>(form, QStringLiteral("SendListDock"));
}

// The repeat timer behind Timer / Stop.
inline hexframe::RepeatTimer &Timer1(const TForm1 &form)
{
    return *Find<hexframe::RepeatTimer>(form, QStringLiteral("Timer1"));
}

// btnOpen, btnClose, btnSend, Button1 (Timer), Button2 (Stop), Button3 (Clear).
inline QPushButton *Button(const TForm1 &form, const QString &name)
{
    return Find<QPushButton>(form, name);
}

// Edit26 (the interval), EditSend (the frame sent).
inline QLineEdit *Field(const TForm1 &form, const QString &name)
{
    return Find<QLineEdit>(form, name);
}

// The field of byte i, Edit0..Edit25.
inline QLineEdit *ByteEdit(const TForm1 &form, int i)
{
    return Find<QLineEdit>(form, QStringLiteral("Edit%1").arg(i));
}

// Status panel i: 0 the baud rate of the last send, 1 the port's device, 2 how the open went.
inline QLabel *StatusPanel(const TForm1 &form, int i)
{
    return Find<QLabel>(form, QStringLiteral("StatusPanel%1").arg(i));
}

// Whether a device that went away is awaited (Port > Reconnect Automatically), as the status
// bar says it.
inline bool AwaitingShown(const TForm1 &form)
{
    return StatusPanel(form, 2)->text().startsWith(QLatin1String("Waiting for "));
}

// Whether a port is open, as the status bar shows it: the modem lines are there while one is
// (a device that hung up is still counted open, until the next write fails).
inline bool PortShownOpen(const TForm1 &form)
{
    return !Find<QLabel>(form, QStringLiteral("ModemCTS"))->isHidden();
}

// The frame Send sends: the byte fields' bytes as the frame editor took them (a field whose
// text is no hex byte keeps the byte it had), the checksum last.
inline const hexframe::SendFrame::Bytes &Frame(const TForm1 &form)
{
    return Find<hexframe::FrameEditor>(form, QStringLiteral("FrameEditor"))->frame();
}

// Whether the frame check is on, as View > Frame Check shows it.
inline bool FrameCheckShown(const TForm1 &form)
{
    return Find<QAction>(form, QStringLiteral("actionFrameCheck"))->isChecked();
}

// The default frame's header byte, as View > Frame Header shows it: the byte the checked
// "Header Byte: XX..." names, std::nullopt while "No Header" is checked.
inline std::optional<std::uint8_t> HeaderShown(const TForm1 &form)
{
    if (Find<QAction>(form, QStringLiteral("actionNoHeader"))->isChecked())
        return std::nullopt;
    const QString text = Find<QAction>(form, QStringLiteral("actionHeaderByte"))->text();
    const qsizetype colon = text.indexOf(QLatin1String(": "));
    bool ok = false;
    const uint byte = colon < 0 ? 0 : text.mid(colon + 2, 2).toUInt(&ok, 16);
    if (!ok || byte > 0xFF)
        return std::nullopt;
    return std::uint8_t(byte);
}

// Port > Reconnect Automatically, checked or not.
inline void ChooseReconnect(const TForm1 &form, bool on)
{
    Find<QAction>(form, QStringLiteral("actionReconnect"))->setChecked(on);
}

// Whether a file job (a save, an opening, an export) runs, as the File menu shows it: Save Log
// As..., Open Recording... and Export Recording... are off until it ends.
inline bool FileJobShown(const TForm1 &form)
{
    return !Find<QAction>(form, QStringLiteral("actionSaveLogAs"))->isEnabled();
}
