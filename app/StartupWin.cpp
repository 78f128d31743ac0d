/*
 * Selects INI files for settings and loads the fonts found beside the program.
 */
#include "app/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QSettings>

namespace hexframe {

void PrepareStart()
{
    // %APPDATA%\hexframe\hexframe.ini
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Needs the application object for its path. Without such a folder the list is empty and
    // nothing is loaded.
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    const QStringList files =
        fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.ttc")}, QDir::Files);
    for (const QString &file : files)
        QFontDatabase::addApplicationFont(fonts.filePath(file));
}

void CloseOnTerminate(QWidget *) {}

} // namespace hexframe
