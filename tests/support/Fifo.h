#pragma once
// A named pipe with its writer open: a read of it waits until the test writes and closes, so
// a test can hold a file read in progress for as long as it likes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct Fifo
{
    explicit Fifo(const QString &path) : path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    }
    ~Fifo() { finish({}); }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;
    bool valid() const { return writer >= 0; }
    // Writes `text` and closes the writer: the read ends.
    bool finish(const QByteArray &text)
    {
        if (writer < 0)
            return false;
        const bool written =
            ::write(writer, text.constData(), std::size_t(text.size())) == text.size();
        ::close(writer);
        writer = -1;
        return written;
    }
    QString path;
    int writer = -1;
};
