#pragma once
// View > Send List: named frames one key or double click away (frame/SendList.h, the file in
// docs/send-list.md), in a dock at the window's right or bottom. The window grows by the
// dock's size when it shows, so that the client area keeps its place and size.
//
// A row is sent by a double click, Enter, or its key (F1..F12 for the first twelve, anywhere
// in the window while the list shows), through the window's send. A row with a repeat
// interval starts repeating when it is sent and stops when it is sent again (or Stop), each
// on a timer of its own. The rows are written for the list's frame definition; while another
// is in force, each row is read again for it, and a row that does not fit it is shown as not
// sendable with the reason. Files are read and written on a thread of their own
// (session/LatestRead.h); only the newest read counts.

#include "app/DockRoom.h"
#include "app/SendListModel.h"
#include "frame/FrameDefinition.h"
#include "frame/SendList.h"

#include <QDockWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QToolButton;
class QTableView;

namespace hexframe {

class FileJob;
class LatestRead;
class RepeatedSend;
class SendRowDialog;
class TrafficSession;

class SendListDock : public QDockWidget
{
    Q_OBJECT
public:
    // The table's columns: Key, Name, Frame, Repeat.
    using Column = SendListModel::Column;
    using enum SendListModel::Column;
    enum class Place : std::uint8_t
    {
        Right,
        Bottom,
    };
    static constexpr int Keys = SendListModel::Keys; // F1..F12
    static constexpr int RightWidth = 520;
    static constexpr int BottomHeight = 240;

    struct Hooks
    {
        // The window's send: a "Send:" line, the reply times.
        std::function<void(std::span<const std::uint8_t>)> send;
        // The byte fields' frame (26 bytes), for Add Current Frame.
        std::function<std::vector<std::uint8_t>()> currentFrame;
    };

    // Hidden until shown; `window` is the window it docks in.
    SendListDock(TrafficSession &session, Hooks hooks, QWidget *window);
    ~SendListDock() override;

    // The window's parts it makes room beside: the menu bar it stays under, the client area
    // (of the size it keeps), and the widgets that span the client area's width (held to what
    // is left of it).
    void attach(QWidget *menuBar, QWidget *client, QSize clientSize,
                std::vector<QWidget *> spanning);

    // The height at the window's bottom that another dock asks for (the plot's): the list and
    // the client area keep above what it gets.
    void setRoomBelow(int height);
    // What each dock gets in a window of size `window` (DockRoom.h).
    DockRoom roomIn(QSize window) const;

    // View > Send List.
    void setListShown(bool on);
    bool listShown() const { return m_shown; }
    void setPlace(Place place);
    Place place() const { return m_place; }
    static QString PlaceName(Place place);           // "right", "bottom"
    static Place PlaceFromName(const QString &name); // anything else: Right

    // Reads the list at `path` off the window's thread; `loaded` follows with the rows, or with
    // the reason shown. A newer open overtakes it. At start, a refusal is also told by
    // `refusedAtStart`, and an empty path reads nothing.
    void open(const QString &path);
    void openAtStart(const QString &path);
    // Writes the list to its file (Save As when it has none) or to `path`, atomically, off
    // the window's thread; `saved` follows.
    void save();
    void saveAs(const QString &path);
    bool reading() const;
    bool saving() const { return bool(m_saveJob); }
    const QString &file() const { return m_file; }
    bool modified() const { return m_changes != m_savedChanges; }

    int rowCount() const;
    // What a double click, Enter and the row's key do: sends the row, or starts or stops its
    // repeating.
    void sendRow(int row);
    bool repeating(int row) const;
    // Why the row cannot be sent (empty: it can).
    QString rowProblem(int row) const;
    void stopAll();
    // Nothing more is read or sent: the window is closing.
    void windowClosing();

    // The rows that can be sent, by name, with the bytes they send: for a test sequence's
    // `send NAME`.
    std::map<std::string, std::vector<std::uint8_t>> names() const;

    QTableView *table() const { return m_table; }

signals:
    void shownChanged(bool shown);
    void placeChanged(hexframe::SendListDock::Place place);
    // The list's file became another (empty: none), for the settings.
    void fileChanged(const QString &path);
    void loaded();
    void saved();
    void refusedAtStart(const QString &problem);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct ReadResult;

    void createControls();
    void read(const QString &path, bool atStart);
    void readFinished(const QString &path, bool atStart, ReadResult &result,
                      const std::exception_ptr &error);
    void chooseOpen();
    void chooseSaveAs();
    void addCurrentFrame();
    void editRow(int row); // -1: a new row
    void removeRow();
    void moveRow(int by);
    void stopRow();
    // Why `row` cannot be the list's row `index` (-1: a new one); nullopt when it can. Makes
    // its bytes for the list's definition.
    std::optional<QString> check(SendRow &row, int index);
    void putRow(SendRow row, int index);
    void changed();

    // The definition the rows are written for, and whether it is the one in force.
    DefinitionPtr listDefinition() const;
    bool listIsInForce() const;
    // A list without rows is for the definition in force.
    void followDefinitionWhileEmpty();
    // Each row read again for the definition in force: what it sends, or why it cannot.
    void readForDefinitionInForce();
    void showRows();
    void showState();
    void showProblem(const QString &problem);
    void updateButtons();
    int selectedRow() const;
    void selectRow(int row);

    void startRepeating(SendListModel::Row &row);
    void stopRepeating(SendListModel::Row &row);

    void makeRoom(QSize windowSize);
    QSize room() const;

    TrafficSession &m_session;
    Hooks m_hooks;
    QWidget *m_window;
    QWidget *m_menuBar = nullptr;
    QWidget *m_client = nullptr;
    std::vector<QWidget *> m_spanning;
    QSize m_clientSize;
    bool m_shown = false;
    int m_roomBelow = 0;   // what another dock asks for, at the window's bottom
    WindowGrowth m_growth; // what the window grew by as the list showed
    Place m_place = Place::Right;

    QLabel *m_fileLabel = nullptr;
    QLabel *m_definitionLabel = nullptr;
    QLabel *m_problem = nullptr;
    SendListModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QToolButton *m_addCurrent = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_remove = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    QToolButton *m_stop = nullptr;
    QToolButton *m_placeButton = nullptr;
    QToolButton *m_open = nullptr;
    QToolButton *m_save = nullptr;
    QToolButton *m_saveAs = nullptr;
    std::vector<QAction *> m_keys;
    SendRowDialog *m_dialog = nullptr;

    // The definition the rows are for: its file (empty: the default frame) and what it read
    // (null: the default frame, with the header in force).
    QString m_definitionFile;
    DefinitionPtr m_definition;
    QString m_file;
    std::uint64_t m_changes = 0;
    std::uint64_t m_savedChanges = 0;

    LatestRead *m_read = nullptr; // the list's file, off the window's thread
    std::unique_ptr<FileJob> m_saveJob;
    bool m_closing = false;
};

} // namespace hexframe
