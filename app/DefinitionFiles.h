#pragma once
// Frame definition files for the window: where the shipped examples are, and reading a file
// on a thread of its own (session/LatestRead.h), so that a slow disk or a pipe never holds up
// the window.
//
// Only the newest read counts: the result of a read that a newer one overtook, or that was
// dropped (the window closing, the operator choosing something else meanwhile), is never
// told. A read that is dropped is told to stop and its thread is waited for when the reader
// goes.

#include "frame/FrameDefinition.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hexframe {

class LatestRead;

// The folders the examples may be in, in the order they are looked for: the installed
// share/hexframe/frames beside the program's bin/, then the source tree's, for a program run
// from its build tree.
QStringList ExampleFolders();
// The examples (*.toml) of the first of those folders that has any, sorted by name.
QStringList ExampleDefinitions();

// Why a file was refused, for the operator: "/path/x.toml: line 7, column 9: ...".
QString DefinitionProblem(const QString &path, const std::exception_ptr &error);

class DefinitionReader : public QObject
{
    Q_OBJECT
public:
    explicit DefinitionReader(QObject *parent = nullptr); // reads still running go with it

    // Starts reading `path`; what comes of it is told by definitionRead or refused.
    void read(const QString &path);
    // The read running, if any, is nobody's now: it is told to stop, its result dropped.
    void drop();
    // The newest read is still running.
    bool reading() const;
    // The file of the newest read (running or not).
    const QString &path() const { return m_path; }
    // Reads whose thread has not reported yet, the dropped ones included.
    std::size_t pending() const;

signals:
    void definitionRead(const QString &path, const hexframe::DefinitionPtr &definition);
    void refused(const QString &path, const QString &problem);

private:
    LatestRead *m_read;
    QString m_path;
};

} // namespace hexframe
