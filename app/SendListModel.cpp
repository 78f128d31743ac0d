/*
 * Answers a table view's questions from the stored rows: data() works out each cell's text, font
 * and colour when the view asks for it. append, remove and replace change m_rows between Qt's
 * begin and end calls, so that views keep in step. Fields changed through at() or rows() reach the
 * view only once rowChanged or allChanged is called. Each row gets an id from m_nextId, by which
 * find() locates it after its index has changed.
 */
#include "app/SendListModel.h"

#include "app/HexText.h"
#include "session/RepeatedSend.h"

#include <QBrush>
#include <QColor>

#include <utility>

namespace hexframe {

// Defined here rather than in the header because destroying the unique_ptr needs RepeatedSend to
// be a complete type.
SendListModel::Row::Row() = default;
SendListModel::Row::Row(Row &&) noexcept = default;
SendListModel::Row &SendListModel::Row::operator=(Row &&) noexcept = default;
SendListModel::Row::~Row() = default;

SendListModel::SendListModel(QObject *parent) : QAbstractTableModel(parent) {}

SendListModel::~SendListModel()
{
    // The repeats go before the rows they send.
    for (Row &row : m_rows)
        row.repeat.reset();
}

int SendListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int SendListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SendListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &r = at(index.row());
    const bool repeats = repeating(index.row());
    if (role == Qt::BackgroundRole)
        return repeats ? QBrush(QColor(0xd4, 0xf0, 0xd8)) : QVariant();
    // An empty problem is what marks a row as sendable; the Frame column's text, font and colour
    // all follow from it.
    const bool fits = r.problem.isEmpty();
    switch (index.column()) {
    case Key:
        // Rows 0 to 11 read F1 to F12; from row 12 on the key is empty.
        if (role == Qt::DisplayRole)
            return index.row() < Keys ? QStringLiteral("F%1").arg(index.row() + 1) : QString();
        break;
    case Name:
        if (role == Qt::DisplayRole)
            return QString::fromStdString(r.row.name);
        break;
    case Frame:
        switch (role) {
        case Qt::DisplayRole:
            return fits ? HexText(r.sending) : tr("not sendable: %1").arg(r.problem);
        case Qt::ToolTipRole:
            return fits ? HexText(r.sending)
                        : tr("As written: %1").arg(QString::fromStdString(r.row.text));
        case Qt::FontRole: return fits ? m_bytes : m_text;
        case Qt::ForegroundRole: return fits ? QVariant() : QBrush(QColor(0xc0, 0x1c, 0x28));
        default: break;
        }
        break;
    case Repeat:
        if (role == Qt::DisplayRole) {
            // An interval of 0 leaves the cell empty; 500 gives "500 ms", or "500 ms, repeating"
            // while the repeat runs.
            QString every = r.row.repeat ? tr("%1 ms").arg(r.row.repeat) : QString();
            return repeats ? tr("%1, repeating").arg(every) : every;
        }
        if (role == Qt::FontRole) {
            QFont bold = m_text;
            bold.setBold(repeats);
            return bold;
        }
        break;
    default: break;
    }
    return {};
}

QVariant SendListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Key: return tr("Key");
    case Name: return tr("Name");
    case Frame: return tr("Frame");
    case Repeat: return tr("Repeat");
    default: return {};
    }
}

int SendListModel::find(std::uint64_t id) const
{
    for (int i = 0; i < count(); ++i)
        if (at(i).id == id)
            return i;
    return -1;
}

bool SendListModel::repeating(int row) const
{
    // The range test comes first, so the -1 of find() gives false. A repeat may exist without
    // running, hence both tests.
    return row >= 0 && row < count() && at(row).repeat && at(row).repeat->running();
}

int SendListModel::append(SendRow row)
{
    const int index = count();
    beginInsertRows({}, index, index);
    Row r;
    r.row = std::move(row);
    // Ids only count up, in replace() too, so a removed row's id is not handed out again and
    // find() gives -1 for it.
    r.id = m_nextId++;
    m_rows.push_back(std::move(r));
    endInsertRows();
    return index;
}

void SendListModel::remove(int row)
{
    // The row must exist, as nothing here checks it. Erasing it destroys its repeat as well.
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    // The keys of the rows after it moved up.
    if (row < count())
        emit dataChanged(index(row, Key), index(count() - 1, Key));
}

void SendListModel::swap(int a, int b)
{
    // Whole rows trade places, id and repeat included. The key stays with the position, since
    // data() takes it from the row number.
    std::swap(at(a), at(b));
    rowChanged(a);
    rowChanged(b);
}

void SendListModel::replace(std::vector<SendRow> rows)
{
    beginResetModel();
    m_rows.clear();
    for (SendRow &row : rows) {
        Row r;
        r.row = std::move(row);
        r.id = m_nextId++;
        m_rows.push_back(std::move(r));
    }
    endResetModel();
}

void SendListModel::rowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void SendListModel::allChanged()
{
    // With no rows, count() - 1 would be -1, which names no row.
    if (count() > 0)
        emit dataChanged(index(0, 0), index(count() - 1, ColumnCount - 1));
}

void SendListModel::setFonts(const QFont &text, const QFont &bytes)
{
    m_text = text;
    m_bytes = bytes;
    allChanged();
}

} // namespace hexframe
