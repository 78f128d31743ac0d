#pragma once
// The window as the tests drive it: over a fake serial control, or over the control it ships
// with (PortComm) with COM1 on a fresh pseudo-terminal.

#include "app/Main.h"
#include "serial/PortComm.h"
#include "support/Controls.h"
#include "support/FakeComm.h"
#include "support/Pty.h"

#include <QPushButton>
#include <QTest>

#include <memory>

// A shown window over a fake control (wait for it to be exposed); returns the fake.
inline FakeComm *ShowWithFake(std::unique_ptr<TForm1> &form)
{
    auto comm = std::make_unique<FakeComm>();
    FakeComm *fake = comm.get();
    form = std::make_unique<TForm1>(std::move(comm));
    form->show();
    return fake;
}

// Presses Open COM; the fake's record starts afresh after it. Returns PortOpened.
inline bool PressOpen(TForm1 &form, FakeComm *fake = nullptr)
{
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    if (fake)
        fake->writes.clear();
    return PortShownOpen(form);
}

// A window over the control it ships with (not shown yet); returns the control, which the
// window owns.
inline hexframe::PortComm *MakeWindow(std::unique_ptr<TForm1> &form)
{
    auto comm = std::make_unique<hexframe::PortComm>();
    hexframe::PortComm *control = comm.get();
    form = std::make_unique<TForm1>(std::move(comm));
    return control;
}

// A shown window over that control, COM1 on a new pseudo-terminal, Open COM pressed.
// Returns PortOpened.
inline bool ShowOnPty(std::unique_ptr<TForm1> &form, std::unique_ptr<Pty> &pty,
                      hexframe::PortComm **control = nullptr)
{
    form.reset();
    pty.reset(); // the old device puts COM1 back before the new one takes it
    pty = std::make_unique<Pty>();
    if (!pty->valid())
        return false;
    hexframe::PortComm *made = MakeWindow(form);
    if (control)
        *control = made;
    form->show();
    return PressOpen(*form);
}
