#pragma once
// The table of the frames that end in one "Rece Buffer" row: each frame's 26 bytes, its
// checksum as received and as computed, and the verdict. Opened from the log (Enter or a
// double click on the row); it only shows what it is given.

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
        ColumnCount
    };

    FrameTable(qint64 row, const std::vector<CheckedFrame> &frames, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table = nullptr;
};

} // namespace hexframe
