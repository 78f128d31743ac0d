/*
 * Looks up the shipped example definitions and reads a chosen definition in the background.
 * DefinitionReader gives LatestRead two functions: one parses the file and can ask whether it has
 * been cancelled, the other turns the outcome into a signal. A failure passes between them as an
 * exception_ptr, which DefinitionProblem makes into text for the operator.
 */
#include "app/DefinitionFiles.h"

#include "session/LatestRead.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace hexframe {

QStringList ExampleFolders()
{
    QStringList folders{QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../share/hexframe/frames")};
#ifdef HEXFRAME_SOURCE_FRAMES
    folders << QStringLiteral(HEXFRAME_SOURCE_FRAMES);
#endif
    return folders;
}

QStringList ExampleDefinitions()
{
    // A listing of a folder of the package, not a file read.
    for (const QString &folder : ExampleFolders()) {
        const QDir dir(folder);
        const QStringList names =
            dir.entryList({QStringLiteral("*.toml")}, QDir::Files | QDir::Readable, QDir::Name);
        // A folder that does not exist lists as empty too, so it is passed over like one without
        // definitions.
        if (names.isEmpty())
            continue;
        QStringList paths;
        for (const QString &name : names)
            paths << QDir::cleanPath(dir.absoluteFilePath(name));
        return paths;
    }
    return {};
}

QString DefinitionProblem(const QString &path, const std::exception_ptr &error)
{
    QString reason = QStringLiteral("unknown error");
    try {
        // An exception_ptr cannot be looked into, so it is thrown again and caught by type. It
        // must not be null; an exception not derived from std::exception leaves "unknown error"
        // standing.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

// ---- the reader ----------------------------------------------------------------------------

DefinitionReader::DefinitionReader(QObject *parent) : QObject(parent), m_read(new LatestRead(this))
{
}

void DefinitionReader::read(const QString &path)
{
    // Set before the read starts, so path() already names the new file while it is being read.
    m_path = path;
    m_read->read(
        [file = QFile::encodeName(path).toStdString()](FileJob::Progress &progress) {
            return FrameDefinition::ReadFile(file, [&progress] { return progress.cancelled(); });
        },
        [this, path](const std::exception_ptr &error, const DefinitionPtr &definition) {
            if (error)
                emit refused(path, DefinitionProblem(path, error));
            else if (definition) // none when the read was cancelled
                emit definitionRead(path, definition);
        });
}

void DefinitionReader::drop()
{
    m_read->drop();
}

bool DefinitionReader::reading() const
{
    return m_read->reading();
}

std::size_t DefinitionReader::pending() const
{
    return m_read->pending();
}

} // namespace hexframe
