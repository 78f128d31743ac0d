#include "app/DefinitionFiles.h"

#include "session/FileJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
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
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

// ---- the reader ----------------------------------------------------------------------------

struct DefinitionReader::Result
{
    QString path;
    DefinitionPtr definition; // none when the read was cancelled
};

DefinitionReader::DefinitionReader(QObject *parent) : QObject(parent) {}

DefinitionReader::~DefinitionReader()
{
    m_jobs.clear(); // each cancelled, its thread joined
}

void DefinitionReader::read(const QString &path)
{
    drop();
    const std::uint64_t generation = ++m_generation;
    m_path = path;
    auto result = std::make_shared<Result>();
    result->path = path;
    auto job = std::make_unique<FileJob>(
        [result, file = QFile::encodeName(path).toStdString()](FileJob::Progress &progress) {
            result->definition =
                FrameDefinition::ReadFile(file, [&progress] { return progress.cancelled(); });
        },
        FileJob::OnDestroy::Cancel);
    FileJob *running = job.get();
    // The job reports through the event loop, never before this connection is made.
    connect(running, &FileJob::finished, this,
            [this, running, generation, result](const std::exception_ptr &error) {
                finished(running, generation, result, error);
            });
    m_jobs.push_back(std::move(job));
    m_reading = true;
}

void DefinitionReader::drop()
{
    ++m_generation;
    m_reading = false;
    for (const std::unique_ptr<FileJob> &job : m_jobs)
        job->cancel();
}

void DefinitionReader::finished(FileJob *job, std::uint64_t generation,
                                const std::shared_ptr<Result> &result,
                                const std::exception_ptr &error)
{
    const auto it =
        std::find_if(m_jobs.begin(), m_jobs.end(),
                     [job](const std::unique_ptr<FileJob> &j) { return j.get() == job; });
    if (it != m_jobs.end()) {
        // Deleted once its signal is over.
        it->release()->deleteLater();
        m_jobs.erase(it);
    }
    if (generation != m_generation)
        return; // overtaken or dropped: nobody's now
    m_reading = false;
    if (error)
        emit refused(result->path, DefinitionProblem(result->path, error));
    else if (result->definition)
        emit definitionRead(result->path, result->definition);
}

} // namespace hexframe
