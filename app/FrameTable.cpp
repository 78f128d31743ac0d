/*
 * Builds a modeless-or-modal-agnostic dialog that lays out already checked frames, one table row
 * per frame, under a summary line with the count of frames and of failed checksums. All the work
 * happens in the constructor: it counts, fills the cells, hides the columns the definition has no
 * use for, and only then sizes the window. The verdict is taken from each frame as given, while
 * the computed checksum is worked out here on a copy.
 */
#include "app/FrameTable.h"

#include "app/DefinitionText.h"
#include "app/HexText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace hexframe {

namespace {

// The checksum's bytes of a frame, as they stand in it.
std::span<const std::uint8_t> ChecksumBytes(const FrameDefinition &definition,
                                            std::span<const std::uint8_t> frame)
{
    const std::size_t size = definition.checksum.size();
    // Without a checksum, or in a frame too short to hold it, the span is empty and the cell stays
    // blank; this test must come before the offset below is used.
    if (size == 0 || !definition.checksumFits(frame.size()))
        return {};
    const int at = definition.checksumAt;
    // A negative position counts back from the frame's end: with checksumAt -1 and one checksum
    // byte, a 26-byte frame gives offset 25, its last byte. The span points into the caller's
    // frame, so it must not outlive it.
    return frame.subspan(at >= 0 ? std::size_t(at) : frame.size() - std::size_t(-at), size);
}

} // namespace

// Cell texts are copied out of the frames and the definition, so neither has to outlive this call.
FrameTable::FrameTable(qint64 row, const std::vector<CheckedFrame> &frames,
                       const FrameDefinition &definition, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FrameTable"));
    // Rows count from 0 inside and from 1 in the title: row 0 reads "row 1".
    setWindowTitle(tr("Frames ending in row %1").arg(row + 1));

    auto *summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("FrameTableSummary"));
    std::size_t bad = 0;
    for (const CheckedFrame &f : frames)
        bad += f.ok ? 0 : 1;
    const QString counted = frames.empty() ? tr("No frame ends in this row.")
                            : frames.size() == 1
                                ? (bad ? tr("1 frame ends in this row, with a checksum error.")
                                       : tr("1 frame ends in this row."))
                                : tr("%1 frames end in this row, %2 with a checksum error.")
                                      .arg(frames.size())
                                      .arg(bad);
    // The definition the row was checked with, which need not be the one in force now.
    summary->setText(counted + QLatin1Char('\n') +
                     tr("Frames by %1").arg(DefinitionTitle(definition)));

    m_table = new QTableWidget(int(frames.size()), ColumnCount, this);
    m_table->setObjectName(QStringLiteral("FrameTableView"));
    m_table->setAccessibleName(tr("Frames"));
    // Labels go by position, so their order must follow the Column enum that places the cells.
    m_table->setHorizontalHeaderLabels({tr("#"), tr("Bytes"), tr("Checksum received"),
                                        tr("Checksum computed"), tr("Verdict"), tr("Kind"),
                                        tr("Fields")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    QFont mono = font();
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("Monospace")});
    mono.setStyleHint(QFont::Monospace);
    for (int i = 0; i < int(frames.size()); ++i) {
        const CheckedFrame &f = frames[std::size_t(i)];
        // The checksum is written into a copy, which keeps the received bytes intact for the other
        // cells.
        std::vector<std::uint8_t> recomputed = f.bytes;
        definition.writeChecksum(recomputed);
        auto *bytes = new QTableWidgetItem(HexText(f.bytes));
        bytes->setFont(mono);
        m_table->setItem(i, Number, new QTableWidgetItem(QString::number(i + 1)));
        m_table->setItem(i, Bytes, bytes);
        m_table->setItem(
            i, Received,
            new QTableWidgetItem(HexText(ChecksumBytes(definition, f.bytes), HexSpacing::None)));
        m_table->setItem(
            i, Computed,
            new QTableWidgetItem(HexText(ChecksumBytes(definition, recomputed), HexSpacing::None)));
        auto *verdict = new QTableWidgetItem(f.ok ? tr("ok") : tr("checksum error"));
        verdict->setForeground(f.ok ? QColor(0x1a, 0x7f, 0x37) : QColor(0xc0, 0x1c, 0x28));
        m_table->setItem(i, Verdict, verdict);
        // A kind outside the definition's list, such as a negative one, leaves the cell empty
        // instead of indexing past the list.
        const bool kind = f.kind >= 0 && std::size_t(f.kind) < definition.kinds.size();
        m_table->setItem(i, Kind,
                         new QTableWidgetItem(kind ? QString::fromStdString(
                                                         definition.kinds[std::size_t(f.kind)].name)
                                                   : QString()));
        QStringList fields;
        // Values are decoded from the bytes as received, even when the checksum failed, and joined
        // as "name=value" pairs.
        for (const Field *field : FieldsOf(definition, f.kind))
            fields << QString::fromStdString(
                field->name + "=" + FieldValueText(*field, definition.decode(*field, f.bytes)));
        m_table->setItem(i, Fields, new QTableWidgetItem(fields.join(QLatin1Char(' '))));
    }
    m_table->setColumnHidden(Kind, definition.kinds.empty());
    // A definition without a checksum has none to show.
    m_table->setColumnHidden(Received, definition.checksum.size() == 0);
    m_table->setColumnHidden(Computed, definition.checksum.size() == 0);
    m_table->resizeColumnsToContents();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    // Needs the column widths set above: 500 pixels of columns give a width of 540, while 1200 are
    // held to 1100 and scroll.
    resize(std::min(m_table->horizontalHeader()->length() + 40, 1100), 320);
}

} // namespace hexframe
