#pragma once
// The table of the frames that end in one "Rece Buffer" row: each frame's bytes, its checksum
// as received and as computed, the verdict and the fields its definition reads from it.
// Opened from the log (Enter or a double click on the row); it only shows what it is given.

#include "frame/FrameScanner.h"

#include <QDialog>

#include <vector>

class QTableWidget;

namespace hexframe {

class FrameTable : public QDialog
{
    Q_OBJECT
public:
    enum Column
    {
        Number,
        Bytes,
        Received, // the checksum byte as it came
        Computed, // the checksum of the other bytes
        Verdict,
        Kind,   // the frame's kind, of a definition with kinds
        Fields, // each field of the definition (and of the frame's kind), decoded
        ColumnCount
    };

    // The frames, found by `definition`.
    FrameTable(qint64 row, const std::vector<CheckedFrame> &frames,
               const FrameDefinition &definition, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table = nullptr;
};

} // namespace hexframe
