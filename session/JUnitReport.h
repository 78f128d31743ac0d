#pragma once
// A test sequence's run as a JUnit XML report, the form CI servers read: one test suite for
// the sequence, one test case a step run (a repeat's steps once a turn), a failure with the
// step's line and why.

#include "session/SequenceRun.h"

#include <QString>

namespace hexframe {

// The report's text. `name` names the suite (the sequence file's name).
QByteArray JUnitReport(const QString &name, const SequenceRun &run, Micros startedAt,
                       Micros endedAt);
// Writes it to `path` whole or not at all; throws std::runtime_error naming the path and why.
void WriteJUnitReport(const QString &path, const QByteArray &report);
// Throws as WriteJUnitReport would when a report could not be written to `path` now (its
// folder missing or not writable, a folder of that name): for a check before a run. Writes
// nothing there.
void CheckJUnitReportPath(const QString &path);

} // namespace hexframe
