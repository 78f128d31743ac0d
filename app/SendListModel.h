#pragma once
// The send list's rows as the dock's table shows them: each row as written (for the list's
// definition), what it sends under the definition in force or why it cannot, and its repeat
// while it runs. Whoever changes a row's fields says so (rowChanged, allChanged); adding,
// removing and replacing every row go through the model.

#include "frame/SendList.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace hexframe {

class RepeatedSend;

class SendListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Key,
        Name,
        Frame,
        Repeat,
        ColumnCount
    };
    static constexpr int Keys = 12; // F1..F12

    struct Row
    {
        Row();
        Row(Row &&) noexcept;
        Row &operator=(Row &&) noexcept;
        ~Row();

        SendRow row; // its bytes for the list's definition
        std::uint64_t id = 0;
        std::vector<std::uint8_t> sending;    // its bytes for the definition in force
        QString problem;                      // why it cannot be sent, when it cannot
        std::unique_ptr<RepeatedSend> repeat; // while it repeats
    };

    explicit SendListModel(QObject *parent = nullptr);
    ~SendListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int count() const { return int(m_rows.size()); }
    Row &at(int row) { return m_rows[std::size_t(row)]; }
    const Row &at(int row) const { return m_rows[std::size_t(row)]; }
    std::vector<Row> &rows() { return m_rows; }
    const std::vector<Row> &rows() const { return m_rows; }
    // The row of id `id`, -1 when there is none (any more).
    int find(std::uint64_t id) const;
    bool repeating(int row) const;

    // A new row at the end; its index.
    int append(SendRow row);
    void remove(int row);
    void swap(int a, int b);
    // Every row anew (a file read).
    void replace(std::vector<SendRow> rows);
    void rowChanged(int row);
    void allChanged();

    // The face of a frame's bytes, and of the rest.
    void setFonts(const QFont &text, const QFont &bytes);

private:
    std::vector<Row> m_rows;
    std::uint64_t m_nextId = 1;
    QFont m_text;
    QFont m_bytes;
};

} // namespace hexframe
