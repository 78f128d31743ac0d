#pragma once
// Frame counts as QCOMPARE writes them in its message: "ok 3, bad 1, skipped 4".

#include "frame/FrameScanner.h"

#include <QString>
#include <QtGlobal>

namespace hexframe {
inline char *toString(const FrameCounts &c)
{
    return qstrdup(qPrintable(
        QStringLiteral("ok %1, bad %2, skipped %3").arg(c.ok).arg(c.bad).arg(c.skipped)));
}
} // namespace hexframe
