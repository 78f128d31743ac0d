#include "app/Main.h"
#include "app/Startup.h"
#include "clock/Clock.h"
#include "record/RecordingFolder.h"
#include "session/Settings.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char *argv[])
{
    hexframe::Now(); // the program's clock is anchored to the wall clock here, once
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hexframe"));
    QApplication::setOrganizationName(QStringLiteral("hexframe"));
    // ~/.config/hexframe/hexframe.conf: the View menu's choices. A fresh user's first start
    // looks as it always has. Made before the window, so it outlives it.
    hexframe::PrepareStart();
    QSettings settings;
    TForm1 Form1;
    Form1.useSettings(&settings);
    // Every session is recorded under ~/.local/state/hexframe; what exceeds the cap (2 GiB in
    // all unless the settings say otherwise) is removed, oldest first.
    // A value that is no number of bytes leaves the default cap.
    const hexframe::Setting<qulonglong> &capSetting = hexframe::settings::RecordingCap;
    bool capRead = false;
    const qulonglong cap =
        settings.value(capSetting.key, capSetting.fallback).toULongLong(&capRead);
    Form1.useRecordingFolder(QString::fromStdString(hexframe::DefaultRecordingFolder()),
                             capRead ? cap : capSetting.fallback);

    hexframe::CloseOnTerminate(&Form1);

    Form1.show();
    return QApplication::exec();
}
