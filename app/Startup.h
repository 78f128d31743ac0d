#pragma once
// What the program's start does differently per platform (Startup.cpp on Linux, StartupWin.cpp
// on Windows).

class QWidget;

namespace hexframe {

// Once the application object exists, before the first QSettings and the window. On Windows the
// settings are an INI file under %APPDATA% rather than registry keys, so that the README's
// [recording] maxTotalBytes stays a line in a file; and the fonts shipped in the fonts folder
// beside the program (Liberation, WenQuanYi Micro Hei: what Debian's package depends on) are
// loaded, for a system that lacks the window's faces.
void PrepareStart();

// SIGTERM and SIGINT close `window` as the operator would, so the port is closed properly. On
// Windows a polite stop (taskkill without /F) is a WM_CLOSE, which does that already.
void CloseOnTerminate(QWidget *window);

} // namespace hexframe
