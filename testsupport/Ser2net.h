#pragma once
// Debian's ser2net on 127.0.0.1 as the far end of a remote port: it serves a pseudo-terminal
// (its own, or a device given by path) on a TCP port, with RFC 2217 (rfc2217://) or as raw
// bytes (socket://). The test or benchmark plays the device on the pty's master.
//
// ser2net runs with the ptylines library preloaded, so that the pty has DTR and RTS, looped
// back as CTS, DSR and DCD, and every time ser2net sets them is written to a log that
// linesLog() reads. The serial device is opened `local` (CLOCAL): DCD, which follows DTR
// here, never ends a connection. ser2net opens the device when a client connects and puts the
// device's settings back when the client leaves, so the pty's speed() is the client's only
// while it is connected.

#include "testsupport/PtyDevice.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

class Ser2net
{
public:
    enum class Mode
    {
        Rfc2217, // telnet with the COM port option: rfc2217://127.0.0.1:PORT
        Raw,     // plain TCP: socket://127.0.0.1:PORT
    };

    // Serves a pseudo-terminal of its own (device()), and starts.
    explicit Ser2net(Mode mode = Mode::Rfc2217);
    // Serves the device at `path` (device() is null), and starts.
    Ser2net(Mode mode, std::string path);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Whether ser2net is installed; a test skips only when it is not.
    static bool installed();

    // ser2net runs and listens on port().
    bool valid() const;
    // Why the last start failed; empty after a start that succeeded.
    const QString &error() const { return m_error; }

    // Starts ser2net and waits (up to 5 s) until it listens. The first start takes a free port
    // (another one if that is taken meanwhile); a later one the same port again. False, with
    // error(), when ser2net is missing, exits or does not listen. Nothing happens when it runs.
    bool start();
    // Ends ser2net (SIGTERM; SIGKILL after 5 s) and waits for it: its clients see their
    // connection close.
    void stop();

    Mode mode() const { return m_mode; }
    std::uint16_t port() const { return m_port; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    QString url() const;

    // The pty served, or null when ser2net was given a device path.
    PtyDevice *device() { return m_pty.get(); }
    // The pty's master (non-blocking), or -1 when ser2net was given a device path.
    int master() const { return m_pty ? m_pty->master() : -1; }
    // The path ser2net opens.
    const std::string &devicePath() const { return m_path; }
    // The output baud rate the device is set to, or -1 when it cannot be read.
    std::int64_t speed() const;

    // The modem-line log, oldest first: "DTR=1 RTS=0", the lines after each call of ser2net's
    // that set them (a client's request, and DTR and RTS dropped when a client leaves).
    QStringList linesLog() const;
    // What ser2net wrote to its standard output and error (its debug log) in every start.
    QString output() const;

private:
    bool startOnce(QString *why, bool *portTaken);

    Mode m_mode;
    std::unique_ptr<PtyDevice> m_pty;
    std::string m_path;
    std::uint16_t m_port = 0;
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_listening = false;
    QString m_error;
};
