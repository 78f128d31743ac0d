/*
 * Keeps a list of named frames that can be sent once or repeatedly, edited, and read from or saved
 * to a file. Each row holds its text and, apart from it, the bytes to send under the session's
 * current definition; readForDefinitionInForce rebuilds those bytes after a load, an edit or a
 * change of definition. Files are read and written by jobs whose results come back to readFinished
 * or to the handler in saveAs. Sending goes through the hooks, with one RepeatedSend for each
 * repeating row. Repeats find their row again by id, since rows move and go. Once m_closing is
 * set, new reads, saves and sends are refused.
 */
#include "app/SendListDock.h"

#include "app/Named.h"
#include "app/SendListModel.h"
#include "app/SendRowDialog.h"

#include "app/DefaultHandler.h"
#include "app/DefinitionFiles.h"
#include "app/DefinitionText.h"
#include "app/HexText.h"
#include "frame/Sequence.h"
#include "frame/TextFile.h"
#include "serial/PortLink.h"
#include "session/FileJob.h"
#include "session/LatestRead.h"
#include "session/RepeatedSend.h"
#include "session/TrafficSession.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace hexframe {

namespace {

// Turns a stored exception into text by throwing it again, the one way to see its type. The
// pointer must not be null; both callers test it first. Something that is not a std::exception
// falls through to the fixed text.
QString Reason(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

const QString Red = QStringLiteral("color: #c01c28");

// A button of the dock: as compact as its text, and reached with Tab as a push button is.
QToolButton *Button(const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

// ---- the rows ------------------------------------------------------------------------------

using Row = SendListModel::Row;

// What a read job hands back to readFinished. The definition stays null when the list names the
// default frame, and definitionFile is then empty too.
struct SendListDock::ReadResult
{
    bool read = false; // false: cancelled
    SendList list;
    QString definitionFile;
    DefinitionPtr definition;
};

SendListDock::SendListDock(TrafficSession &session, Hooks hooks, QWidget *window)
    : QDockWidget(tr("Send List"), window), m_session(session), m_hooks(std::move(hooks)),
      m_window(window), m_growth(*window)
{
    setObjectName(QStringLiteral("SendListDock"));
    setAccessibleName(tr("Send list"));
    // Not the client area's described face: the desktop's.
    setFont(QApplication::font());
    // Docked in a window of its own making, not a QMainWindow: it can be closed, but neither
    // floated nor dragged.
    setFeatures(QDockWidget::DockWidgetClosable);
    // Made before the controls, because updateButtons and showState ask reading(), which goes
    // through this pointer.
    m_read = new LatestRead(this);
    // The name is the one Qt gives its own close button; if none is found, only the accessible
    // name is left unset.
    if (auto *close = findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_closebutton")))
        close->setAccessibleName(tr("Close the send list"));
    createControls();
    for (int i = 0; i < Keys; ++i) {
        auto *key = new QAction(this);
        key->setObjectName(QStringLiteral("sendListKeyF%1").arg(i + 1));
        // The function keys have consecutive codes, so i = 2 gives F3, which sends row 2, the
        // third.
        key->setShortcut(QKeySequence(Qt::Key_F1 + i));
        key->setShortcutContext(Qt::WindowShortcut);
        key->setEnabled(false);
        connect(key, &QAction::triggered, this, Guarded([this, i](bool) { sendRow(i); }));
        // The action belongs to the window rather than the table, so the key works wherever the
        // focus is in that window. updateButtons turns it off while the list is hidden or has no
        // such row.
        m_window->addAction(key);
        m_keys.push_back(key);
    }
    // The order matters: an empty list first takes over the new definition, then the rows' bytes
    // and problems are worked out against it.
    connect(&m_session, &TrafficSession::definitionChanged, this, Guarded([this] {
        followDefinitionWhileEmpty();
        readForDefinitionInForce();
    }));
    hide();
    followDefinitionWhileEmpty();
    // Comes last in the construction: it ends in updateButtons, which indexes m_keys and needs
    // every key action to exist.
    showRows();
}

SendListDock::~SendListDock()
{
    // The timers and a read go before the rows they are of; a save is finished.
    for (Row &row : m_model->rows())
        row.repeat.reset();
    delete m_read;
    m_saveJob.reset();
}

// Makes the widgets, lays them out and connects them. It leaves the labels' texts and the buttons'
// states to showState and updateButtons, so the constructor has to call showRows afterwards.
void SendListDock::createControls()
{
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("sendListBody"));
    body->setAccessibleName(tr("Send list"));
    m_fileLabel = Shown(new QLabel(body), "sendListFile", tr("Send list file"));
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_definitionLabel = Shown(new QLabel(body), "sendListFrames", tr("Frames of the list"));
    m_definitionLabel->setWordWrap(true);
    m_problem = Shown(new QLabel(body), "sendListProblem", tr("Problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(Red);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problem->hide();

    m_model = new SendListModel(this);
    m_model->setFonts(font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_table = Named(new QTableView(body), "sendListRows", tr("Send list rows"));
    m_table->setModel(m_model);
    m_table->setAccessibleDescription(
        tr("Enter or a double click sends the selected row; F1 to F12 send the first twelve "
           "rows. A row with a repeat interval repeats until it is sent again."));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab then leaves the table for the next control instead of stepping from cell to cell.
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(Key, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(Name, QHeaderView::Interactive);
    header->setSectionResizeMode(Frame, QHeaderView::Stretch);
    header->setSectionResizeMode(Repeat, QHeaderView::ResizeToContents);
    m_table->setColumnWidth(Name, 120);
    // Lets eventFilter take the Enter key before the table sees it.
    m_table->installEventFilter(this);

    m_addCurrent =
        Named(Button(tr("Add Current Frame"), body), "sendListAddCurrent", tr("Add current frame"));
    m_add = Named(Button(tr("Add..."), body), "sendListAdd", tr("Add row"));
    m_edit = Named(Button(tr("Edit..."), body), "sendListEdit", tr("Edit row"));
    m_remove = Named(Button(tr("Remove"), body), "sendListRemove", tr("Remove row"));
    // A button is named by what it shows, as the operator says it; the description adds what
    // it acts on.
    m_up = Named(Button(tr("Move Up"), body), "sendListUp", tr("Move Up"));
    m_up->setAccessibleDescription(tr("Moves the selected row up"));
    m_down = Named(Button(tr("Move Down"), body), "sendListDown", tr("Move Down"));
    m_down->setAccessibleDescription(tr("Moves the selected row down"));
    m_stop = Named(Button(tr("Stop"), body), "sendListStop", tr("Stop repeating"));
    // Made without a text: showState writes the place the button would move the dock to, and
    // renews it after each move.
    m_placeButton = Named(Button(QString(), body), "sendListPlace", tr("Dock at Bottom"));
    m_open = Named(Button(tr("Open..."), body), "sendListOpen", tr("Open send list"));
    m_save = Named(Button(tr("Save"), body), "sendListSave", tr("Save send list"));
    m_saveAs = Named(Button(tr("Save As..."), body), "sendListSaveAs", tr("Save As"));
    m_saveAs->setAccessibleDescription(tr("Saves the send list in another file"));

    auto *rowButtons = new QHBoxLayout;
    for (QToolButton *b : {m_addCurrent, m_add, m_edit, m_remove, m_up, m_down})
        rowButtons->addWidget(b);
    rowButtons->addStretch();
    auto *fileButtons = new QHBoxLayout;
    fileButtons->addWidget(m_stop);
    fileButtons->addWidget(m_placeButton);
    fileButtons->addStretch();
    for (QToolButton *b : {m_open, m_save, m_saveAs})
        fileButtons->addWidget(b);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(m_fileLabel);
    layout->addWidget(m_definitionLabel);
    layout->addWidget(m_problem);
    layout->addWidget(m_table, 1);
    layout->addLayout(rowButtons);
    layout->addLayout(fileButtons);
    setWidget(InScrollArea(body, this));

    connect(m_table, &QTableView::doubleClicked, this,
            Guarded([this](const QModelIndex &index) { sendRow(index.row()); }));
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });
    connect(m_addCurrent, &QToolButton::clicked, this,
            Guarded([this](bool) { addCurrentFrame(); }));
    // An index of -1 asks editRow for a new row.
    connect(m_add, &QToolButton::clicked, this, Guarded([this](bool) { editRow(-1); }));
    connect(m_edit, &QToolButton::clicked, this, Guarded([this](bool) { editRow(selectedRow()); }));
    connect(m_remove, &QToolButton::clicked, this, Guarded([this](bool) { removeRow(); }));
    connect(m_up, &QToolButton::clicked, this, Guarded([this](bool) { moveRow(-1); }));
    connect(m_down, &QToolButton::clicked, this, Guarded([this](bool) { moveRow(1); }));
    connect(m_stop, &QToolButton::clicked, this, Guarded([this](bool) { stopRow(); }));
    connect(m_placeButton, &QToolButton::clicked, this, Guarded([this](bool) {
                setPlace(m_place == Place::Right ? Place::Bottom : Place::Right);
            }));
    connect(m_open, &QToolButton::clicked, this, Guarded([this](bool) { chooseOpen(); }));
    connect(m_save, &QToolButton::clicked, this, Guarded([this](bool) { save(); }));
    connect(m_saveAs, &QToolButton::clicked, this, Guarded([this](bool) { chooseSaveAs(); }));
}

// ---- the dock's place ----------------------------------------------------------------------

void SendListDock::attach(QWidget *menuBar, QWidget *client, QSize clientSize,
                          std::vector<QWidget *> spanning)
{
    m_menuBar = menuBar;
    m_client = client;
    m_clientSize = clientSize;
    m_spanning = std::move(spanning);
    m_window->installEventFilter(this);
}

QString SendListDock::PlaceName(Place place)
{
    return place == Place::Bottom ? QStringLiteral("bottom") : QStringLiteral("right");
}

SendListDock::Place SendListDock::PlaceFromName(const QString &name)
{
    // Any name other than "bottom", an empty one included, gives the right side.
    return name == QLatin1String("bottom") ? Place::Bottom : Place::Right;
}

QSize SendListDock::room() const
{
    // The extra window size the dock asks for: in one direction only, the other being 0.
    return m_place == Place::Right ? QSize(RightWidth, 0) : QSize(0, BottomHeight);
}

void SendListDock::setListShown(bool on)
{
    // Without this test a second call with the same value would grow the window and emit the
    // signal again.
    if (on == m_shown)
        return;
    m_shown = on;
    setVisible(on);
    // growBy is given the whole extra size wanted, not a difference: the dock's room when shown,
    // zero when hidden. setPlace likewise passes just the new place's room.
    m_growth.growBy(on ? room() : QSize(0, 0));
    updateButtons(); // the keys work while the list shows
    emit shownChanged(on);
}

void SendListDock::setPlace(Place place)
{
    if (place == m_place)
        return;
    m_place = place;
    if (m_shown)
        m_growth.growBy(room());
    showState();
    emit placeChanged(place);
}

void SendListDock::setRoomBelow(int height)
{
    m_roomBelow = height;
    makeRoom(m_window->size());
}

// Shares a window size between the client area, the dock and the strip below. The client's part
// includes the menu bar's height, as the client's own size does not count it. A hidden dock asks
// for 0 on both sides.
DockRoom SendListDock::roomIn(QSize window) const
{
    const int top = m_menuBar ? m_menuBar->sizeHint().height() : 0;
    const bool right = m_shown && m_place == Place::Right;
    const bool bottom = m_shown && m_place == Place::Bottom;
    return ShareRoom(window, m_clientSize + QSize(0, top), right ? RightWidth : 0,
                     bottom ? BottomHeight : 0, m_roomBelow);
}

void SendListDock::makeRoom(QSize size)
{
    if (!m_client)
        return;
    const DockRoom room = roomIn(size);
    const int below = room.plot;
    // The strip below is taken off first, so everything after this works with the height that is
    // left. Example: a window 700 high with a strip of 200 leaves 500; with a menu bar of 20 and a
    // list of 150 at the bottom, the client gets 500 - 20 - 150 = 330 and the dock starts at y =
    // 350.
    size.setHeight(std::max(0, size.height() - below));
    // The window lays its client area over all of itself, and the log and the status bar
    // across its whole width; the maximum sizes set here hold them to what the dock leaves,
    // as the window's layout sets their geometry right after this.
    const int top = m_menuBar ? m_menuBar->sizeHint().height() : 0;
    const bool right = m_shown && m_place == Place::Right;
    const bool bottom = m_shown && m_place == Place::Bottom;
    const int width = right ? std::max(0, size.width() - room.right) : QWIDGETSIZE_MAX;
    // Three cases: a dock at the bottom takes its height off, a strip below alone still limits the
    // client to the reduced height, and with neither the limit is lifted. QWIDGETSIZE_MAX is Qt's
    // value for no maximum, so an earlier limit does not linger.
    const int height = bottom            ? std::max(0, size.height() - top - room.list)
                       : m_roomBelow > 0 ? std::max(0, size.height() - top)
                                         : QWIDGETSIZE_MAX;
    m_client->setMaximumSize(width, height);
    for (QWidget *w : m_spanning)
        w->setMaximumWidth(width);
    // The dock's geometry is set here by hand. On the right it runs from under the menu bar to the
    // end of the reduced height; at the bottom it takes the full width.
    if (right)
        setGeometry(size.width() - room.right, top, room.right, std::max(0, size.height() - top));
    else if (bottom)
        setGeometry(0, size.height() - room.list, size.width(), room.list);
}

bool SendListDock::eventFilter(QObject *watched, QEvent *event)
{
    // The event is not swallowed: the window still handles its own resize after the new limits are
    // set.
    if (watched == m_window && event->type() == QEvent::Resize)
        makeRoom(static_cast<QResizeEvent *>(event)->size());
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            // With no current cell the index is invalid and its row is -1, which sendRow ignores.
            // Returning true keeps the key from the table.
            DefaultHandler::run([this] { sendRow(m_table->currentIndex().row()); });
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void SendListDock::closeEvent(QCloseEvent *event)
{
    // The dock's own close button: View > Send List off, the window shrinking back.
    event->ignore();
    setListShown(false);
}

// ---- files ---------------------------------------------------------------------------------

void SendListDock::open(const QString &path)
{
    read(path, false);
}

void SendListDock::openAtStart(const QString &path)
{
    if (!path.isEmpty())
        read(path, true);
}

// Starts a job that reads and parses the list and its frame definition. The rows shown stay as
// they are until readFinished gets a complete result. atStart only decides whether a failure is
// also reported by refusedAtStart.
void SendListDock::read(const QString &path, bool atStart)
{
    if (m_closing)
        return;
    // Taken before the job starts: the job works from its copies of the path and the header and
    // uses no member of the dock.
    const std::optional<std::uint8_t> header = m_session.frameHeader();
    // A newer read overtakes this one: cancelled, and its result, if any, dropped.
    m_read->read(
        [path, header](FileJob::Progress &progress) {
            ReadResult result;
            const auto cancelled = [&progress] { return progress.cancelled(); };
            const std::optional<std::string> text =
                ReadTextFile(QFile::encodeName(path).toStdString(), SendList::MaxFileBytes,
                             "a send list", cancelled);
            // No text means the read was cancelled. The result goes back with read still false,
            // and readFinished then leaves the rows alone; the same holds for a null definition
            // below.
            if (!text)
                return result;
            SendList list = SendList::Parse(*text);
            DefinitionPtr definition;
            // The list names the default frame: its rows are made with the session's header and
            // the definition stays null, which is how m_definition stands for the default frame.
            if (list.frames == SendList::DefaultFrames) {
                list.makeFrames(*DefaultDefinition(header));
            } else {
                // Relative to the list's folder.
                result.definitionFile =
                    QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(
                        QString::fromStdString(list.frames)));
                try {
                    definition = FrameDefinition::ReadFile(
                        QFile::encodeName(result.definitionFile).toStdString(), cancelled);
                } catch (const std::exception &e) {
                    // The failure is thrown again with the line and column where the list names
                    // its definition, so the message points into the file the operator opened.
                    throw SendListError(
                        list.framesLine, list.framesColumn,
                        "its frame definition " +
                            QDir::toNativeSeparators(result.definitionFile).toStdString() +
                            " does not read: " + e.what());
                }
                if (!definition)
                    return result;
                list.makeFrames(*definition);
            }
            result.list = std::move(list);
            result.definition = std::move(definition);
            // Set last, so that each earlier return counts as cancelled.
            result.read = true;
            return result;
        },
        Guarded([this, path, atStart](const std::exception_ptr &error, ReadResult &&result) {
            readFinished(path, atStart, result, error);
        }));
    // Written after the read has begun: from then on showState keeps whatever this label says
    // until reading() is false.
    ShowText(m_fileLabel, tr("Reading %1...").arg(QFileInfo(path).fileName()));
    updateButtons();
}

void SendListDock::readFinished(const QString &path, bool atStart, ReadResult &result,
                                const std::exception_ptr &error)
{
    // A failed read changes neither the rows nor the file name; the list shown before stays in
    // use. The state and buttons are renewed because the read has ended.
    if (error) {
        const QString problem =
            QDir::toNativeSeparators(path) + QStringLiteral(": ") + Reason(error);
        showState();
        updateButtons();
        showProblem(problem);
        if (atStart)
            emit refusedAtStart(problem);
        emit loaded();
        return;
    }
    if (!result.read) {
        showState();
        updateButtons();
        return;
    }
    // The repeats are stopped while their rows are still in the model, before the new rows replace
    // them.
    stopAll();
    m_model->replace(std::move(result.list.rows));
    m_definitionFile = result.definitionFile;
    m_definition = result.definition;
    m_file = path;
    // The two counts are made equal: the list just loaded is the one in its file. A new number is
    // used rather than the old one, as the contents are different.
    m_savedChanges = ++m_changes;
    showProblem({});
    // A file without rows gives up the definition it names for the session's chosen one. The bytes
    // to send are worked out next, so they match whichever definition the list ends up with.
    followDefinitionWhileEmpty();
    readForDefinitionInForce();
    emit fileChanged(path);
    emit loaded();
}

void SendListDock::chooseOpen()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open Send List"), QFileInfo(m_file).path(),
                                     tr("Send lists (*.toml);;All files (*)"));
    if (!path.isEmpty())
        open(path);
}

void SendListDock::chooseSaveAs()
{
    QString path = QFileDialog::getSaveFileName(this, tr("Save Send List As"),
                                                m_file.isEmpty() ? QString() : m_file,
                                                tr("Send lists (*.toml);;All files (*)"));
    if (path.isEmpty())
        return;
    // Only a name with no suffix at all is completed: "list" becomes "list.toml", while "list.txt"
    // and "list.v2" stay as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".toml");
    saveAs(path);
}

void SendListDock::save()
{
    if (m_file.isEmpty())
        chooseSaveAs();
    else
        saveAs(m_file);
}

// Writes the list to a file in a job. The text is made here in full first, so edits made during
// the write do not reach the file. One save runs at a time; a call during another returns without
// doing anything.
void SendListDock::saveAs(const QString &path)
{
    if (m_saveJob || m_closing)
        return;
    SendList list;
    if (!m_definitionFile.isEmpty()) {
        // Relative to the list's folder when it lies in or under it; else where it is.
        const QString relative = QFileInfo(path).absoluteDir().relativeFilePath(m_definitionFile);
        // For a list in /data/lists, a definition at /data/lists/defs/a.toml is written as
        // "defs/a.toml". One at /data/a.toml would be "../a.toml", so its full path is written
        // instead.
        list.frames =
            (relative.startsWith(QLatin1String("..")) ? m_definitionFile : relative).toStdString();
        if (list.frames == SendList::DefaultFrames)
            list.frames = "./" + list.frames; // a file named "default", not the default frame
    }
    for (const Row &row : m_model->rows())
        list.rows.push_back(row.row);
    const std::string text = list.write();
    if (text.size() > SendList::MaxFileBytes) {
        showProblem(tr("Not saved: the list would be larger than 1 MiB, the most a send list "
                       "may be. Remove rows first."));
        return;
    }
    // The count as of the text being written. If it is 7 here and an edit makes it 8 during the
    // write, 7 is recorded as saved and the edit still counts as unsaved.
    const std::uint64_t changes = m_changes;
    // The operator asked for it: a window closing meanwhile waits for it to reach its file.
    m_saveJob = std::make_unique<FileJob>(
        [text, path](FileJob::Progress &) {
            // QSaveFile writes to a temporary file and replaces the target only in commit, so a
            // failed write leaves the earlier file as it was.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
                !file.commit())
                throw std::runtime_error(file.errorString().toStdString());
        },
        FileJob::OnDestroy::Finish);
    connect(m_saveJob.get(), &FileJob::finished, this,
            Guarded([this, path, changes](const std::exception_ptr &error) {
                // The job is the sender of this signal, so it must not be deleted inside the
                // handler; deleteLater waits for the event loop. Releasing it also empties
                // m_saveJob, which lets updateButtons enable Save again.
                m_saveJob.release()->deleteLater();
                if (error) {
                    showProblem(
                        tr("Not saved: %1: %2").arg(QDir::toNativeSeparators(path), Reason(error)));
                } else {
                    showProblem({});
                    m_savedChanges = changes;
                    // The name changes only once the write has succeeded, so a failed Save As
                    // keeps the list tied to its former file.
                    if (m_file != path) {
                        m_file = path;
                        emit fileChanged(path);
                    }
                }
                showState();
                updateButtons();
                emit saved();
            }));
    updateButtons();
}

// ---- editing -------------------------------------------------------------------------------

std::optional<QString> SendListDock::check(SendRow &row, int index)
{
    if (const std::optional<std::string> problem = SendList::NameProblem(row.name))
        return QString::fromStdString(*problem);
    // The row being edited is skipped, so it may keep its own name. A new row has index -1, which
    // skips none.
    for (int i = 0; i < rowCount(); ++i)
        if (i != index && m_model->at(i).row.name == row.name)
            return tr("Another row is named '%1'.").arg(QString::fromStdString(row.name));
    if (index < 0 && rowCount() >= int(SendList::MaxRows))
        return tr("A send list has at most %1 rows.").arg(SendList::MaxRows);
    if (row.repeat != 0)
        if (const std::optional<std::string> problem = SendList::RepeatProblem(row.repeat))
            return QString::fromStdString(*problem);
    // A list without rows is for the definition in force; a row is written for the list's.
    followDefinitionWhileEmpty();
    const DefinitionPtr definition = listDefinition();
    try {
        // On success this fills row.frame, which is why the row is taken by reference and why it
        // goes through check before putRow.
        row.frame = FrameFromText(row.text, *definition);
    } catch (const SequenceError &e) {
        QString problem = QString::fromStdString(e.message());
        // A column of 0 or less is no position, and the message then goes without one.
        if (e.column() > 0)
            problem = tr("Column %1: %2").arg(e.column()).arg(problem);
        if (!listIsInForce())
            problem += tr(" (the list's frames: %1)").arg(DefinitionTitle(*definition));
        return problem;
    }
    return std::nullopt;
}

// Takes a row that check has accepted: a negative index appends it, any other replaces that row's
// contents.
void SendListDock::putRow(SendRow row, int index)
{
    if (index < 0) {
        index = m_model->append(std::move(row));
    } else {
        Row &r = m_model->at(index);
        stopRepeating(r); // its interval or frame may be another now
        r.row = std::move(row);
    }
    changed();
    // The row's bytes to send are still those of its old text, or missing, until this runs. It
    // comes before the selection because it refreshes the whole table.
    readForDefinitionInForce();
    selectRow(index);
}

void SendListDock::addCurrentFrame()
{
    const std::vector<std::uint8_t> frame = m_hooks.currentFrame();
    SendRow row;
    row.text = HexText(frame).toStdString();
    // Numbering starts one past the row count and goes up until a name is free: with three rows,
    // one of them named "Frame 4", the new row becomes "Frame 5".
    for (int n = rowCount() + 1;; ++n) {
        row.name = tr("Frame %1").arg(n).toStdString();
        bool taken = false;
        for (const Row &r : m_model->rows())
            taken = taken || r.row.name == row.name;
        if (!taken)
            break;
    }
    if (const std::optional<QString> problem = check(row, -1)) {
        showProblem(tr("The current frame was not added: %1").arg(*problem));
        return;
    }
    showProblem({});
    putRow(std::move(row), -1);
}

void SendListDock::editRow(int index)
{
    // Only the upper end is refused, since a negative index means a new row. An Edit click with no
    // selection would thus add one; updateButtons keeps that button off then.
    if (index >= rowCount())
        return;
    if (!m_dialog)
        m_dialog = new SendRowDialog(this);
    const bool adding = index < 0;
    // The dialog is kept and used again. Without this the connection from an earlier call would
    // remain, and accepting would also put the row at that call's index.
    m_dialog->disconnect(this);
    connect(m_dialog, &QDialog::accepted, this,
            Guarded([this, index] { putRow(m_dialog->row(), index); }));
    SendRow row = adding ? SendRow() : m_model->at(index).row;
    // The dialog gets a copy of the row and the check to run on it; the list itself changes only
    // in putRow, after the dialog is accepted.
    m_dialog->ask(adding ? tr("Add Row") : tr("Edit Row"), row,
                  [this, index](SendRow &r) { return check(r, index); });
}

void SendListDock::removeRow()
{
    const int index = selectedRow();
    if (index < 0)
        return;
    stopRepeating(m_model->at(index));
    m_model->remove(index);
    changed();
    // Removing the last row frees the list from its definition, so an empty list goes over to the
    // chosen one.
    followDefinitionWhileEmpty();
    readForDefinitionInForce();
    // Selects the row that moved up into the gap, or the new last row. When the list is empty this
    // is -1, which clears the selection.
    selectRow(std::min(index, rowCount() - 1));
}

void SendListDock::moveRow(int by)
{
    const int index = selectedRow();
    const int to = index + by;
    if (index < 0 || to < 0 || to >= rowCount())
        return;
    // A repeat need not be stopped for a move, as its handler looks the row up by id, not by
    // position.
    m_model->swap(index, to);
    changed();
    selectRow(to);
}

void SendListDock::changed()
{
    ++m_changes;
    showState();
}

// ---- the definition ------------------------------------------------------------------------

DefinitionPtr SendListDock::listDefinition() const
{
    // A null m_definition means the default frame, which is built for the session's frame header
    // as it is now.
    return m_definition ? m_definition : DefaultDefinition(m_session.frameHeader());
}

bool SendListDock::listIsInForce() const
{
    const DefinitionPtr &chosen = m_session.chosenDefinition();
    // Null on both sides means the default frame on both, which is a match; null on one side only
    // is not. Two loaded definitions are compared by SameDefinition rather than by pointer.
    if (!m_definition)
        return !chosen;
    return chosen && SameDefinition(*m_definition, *chosen);
}

void SendListDock::followDefinitionWhileEmpty()
{
    // A list with rows keeps the definition they were written for, even when the session goes over
    // to another.
    if (!(m_model->count() == 0) || listIsInForce())
        return;
    m_definition = m_session.chosenDefinition();
    m_definitionFile.clear();
    const QString &file = m_session.definitionFile();
    if (!file.isEmpty())
        m_definitionFile = QFileInfo(file).absoluteFilePath();
}

// Works out for each row either the bytes to send or the reason it cannot be sent. Only sending
// and problem are rewritten; the row's text and its own frame stay, so a row that does not fit now
// can fit again after the next change of definition.
void SendListDock::readForDefinitionInForce()
{
    const bool same = listIsInForce();
    const DefinitionPtr inForce = m_session.definition();
    for (Row &r : m_model->rows()) {
        r.problem.clear();
        r.sending.clear();
        if (same) {
            // The list's definition is the one in force, so the frame already made from the text
            // is used without parsing it again.
            r.sending = r.row.frame;
        } else {
            try {
                r.sending = FrameFromText(r.row.text, *inForce);
            } catch (const SequenceError &e) {
                r.problem = tr("does not fit the frames in force: %1")
                                .arg(QString::fromStdString(e.message()));
            }
        }
        // Applies to both ways above: a frame can be valid under its definition and still be more
        // than one send writes.
        if (r.problem.isEmpty() && r.sending.size() > PortLink::MaxWriteLength) {
            r.problem = tr("longer than the %1 bytes a send writes").arg(PortLink::MaxWriteLength);
            r.sending.clear();
        }
        // A row that can no longer be sent must not go on repeating in the background.
        if (!r.problem.isEmpty())
            stopRepeating(r);
    }
    showRows();
}

// ---- sending -------------------------------------------------------------------------------

void SendListDock::sendRow(int index)
{
    // Also takes the -1 of a table without a current row.
    if (m_closing || index < 0 || index >= rowCount())
        return;
    Row &r = m_model->at(index);
    if (!r.problem.isEmpty()) {
        showProblem(
            tr("'%1' is not sent: it %2.").arg(QString::fromStdString(r.row.name), r.problem));
        return;
    }
    // Sending works as a switch on a repeating row: this call ends the repeat and sends nothing.
    if (m_model->repeating(index)) {
        stopRepeating(r); // sent again: the repeat ends
        updateButtons();
        return;
    }
    // Kept before the send because r may no longer refer to this row afterwards; past that point
    // the row is reached only through find.
    const std::uint64_t id = r.id;
    m_hooks.send(r.sending);
    // The send may have closed the port (a failed write): the row is found again.
    const int at = m_model->find(id);
    if (at < 0 || m_model->at(at).row.repeat == 0)
        return;
    if (!m_session.PortOpened()) {
        showProblem(tr("'%1' was sent once: a row repeats only while the port is open.")
                        .arg(QString::fromStdString(m_model->at(at).row.name)));
        return;
    }
    // The first frame has gone out through the hook above. A row with a repeat of 500 is thus sent
    // at once, and its RepeatedSend then starts with the interval 500.
    startRepeating(m_model->at(at));
    updateButtons();
}

void SendListDock::startRepeating(Row &row)
{
    // Close or a failed Open COM ends it, as they stop the window's timer; a failed write does
    // not, for a device that comes back.
    row.repeat = std::make_unique<RepeatedSend>(m_session, RepeatedSend::Ends::WhenClosed, this);
    row.repeat->setFrame(row.sending);
    row.repeat->setSend(Guarded([this](std::span<const std::uint8_t> frame) {
        if (!m_closing)
            m_hooks.send(frame);
    }));
    row.repeat->setInterval(row.row.repeat);
    // The handler captures the id, not the reference: the row may have moved or gone by the time
    // the repeat ends, and find then gives its present place or a negative number.
    const std::uint64_t id = row.id;
    connect(row.repeat.get(), &RepeatedSend::ended, this, [this, id] {
        const int at = m_model->find(id);
        if (at >= 0 && !m_closing) {
            m_model->rowChanged(at);
            updateButtons();
        }
    });
    row.repeat->start();
    m_model->rowChanged(m_model->find(id));
}

// Ends a row's repeat by destroying it; a row without one is left alone, so callers need not ask
// first. The reset comes before rowChanged, so the table reads the row with its repeat gone.
void SendListDock::stopRepeating(Row &row)
{
    if (!row.repeat)
        return;
    row.repeat.reset();
    const int at = m_model->find(row.id);
    if (at >= 0 && !m_closing)
        m_model->rowChanged(at);
}

bool SendListDock::reading() const
{
    return m_read->reading();
}

int SendListDock::rowCount() const
{
    return m_model->count();
}

bool SendListDock::repeating(int row) const
{
    return m_model->repeating(row);
}

QString SendListDock::rowProblem(int row) const
{
    return row >= 0 && row < rowCount() ? m_model->at(row).problem : QString();
}

void SendListDock::stopRow()
{
    const int index = selectedRow();
    if (index < 0)
        return;
    stopRepeating(m_model->at(index));
    updateButtons();
}

void SendListDock::stopAll()
{
    for (Row &r : m_model->rows())
        stopRepeating(r);
}

// The flag goes up first, so that stopping the repeats no longer touches the table and no new
// read, save or send begins. A save already running is not cancelled here; the destructor sees it
// through.
void SendListDock::windowClosing()
{
    m_closing = true;
    m_read->drop(); // a read running is nobody's now
    stopAll();
    if (m_dialog)
        m_dialog->reject();
}

// Maps each row's name to the bytes it sends now. Rows with a problem have no such bytes and are
// left out.
std::map<std::string, std::vector<std::uint8_t>> SendListDock::names() const
{
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const Row &r : m_model->rows())
        if (r.problem.isEmpty())
            out.emplace(r.row.name, r.sending);
    return out;
}

// ---- what the dock shows -------------------------------------------------------------------

void SendListDock::showRows()
{
    // The selection is noted before the model announces its change and set again after it, if that
    // row still exists.
    const int selected = selectedRow();
    m_model->allChanged();
    if (selected >= 0 && selected < rowCount())
        selectRow(selected);
    showState();
    updateButtons();
}

void SendListDock::showState()
{
    QString file = m_file.isEmpty() ? tr("Not saved in a file") : QFileInfo(m_file).fileName();
    // An empty list that has no file is not marked as changed, since there is nothing in it to
    // save.
    if (modified() && (!(m_model->count() == 0) || !m_file.isEmpty()))
        file += tr(" (changed)");
    if (reading())
        file = m_fileLabel->text(); // "Reading ..." stays until the read is over
    ShowText(m_fileLabel, file);
    m_fileLabel->setToolTip(QDir::toNativeSeparators(m_file));

    const DefinitionPtr definition = listDefinition();
    QString frames = tr("Frames of: %1").arg(DefinitionTitle(*definition));
    // Shown in red when the rows were written for another definition, because what is sent then
    // follows the session's, not the list's.
    if (!listIsInForce()) {
        frames = tr("Written for %1, while %2 is in force: each row is sent as a frame of the "
                    "definition in force where it fits.")
                     .arg(DefinitionTitle(*definition), DefinitionTitle(*m_session.definition()));
        m_definitionLabel->setStyleSheet(Red);
    } else {
        m_definitionLabel->setStyleSheet(QString());
    }
    ShowText(m_definitionLabel, frames);
    m_placeButton->setText(m_place == Place::Right ? tr("Dock at Bottom") : tr("Dock at Right"));
    m_placeButton->setAccessibleName(m_placeButton->text());
}

void SendListDock::showProblem(const QString &problem)
{
    ShowText(m_problem, problem);
    m_problem->setVisible(!problem.isEmpty());
}

// Derives each button's state afresh from the selection, a running read or save, and the
// definition in force. Call it after any of these changes.
void SendListDock::updateButtons()
{
    const int row = selectedRow();
    const bool busy = reading();
    m_edit->setEnabled(row >= 0 && !busy);
    m_remove->setEnabled(row >= 0 && !busy);
    m_up->setEnabled(row > 0 && !busy);
    // With three rows, row 2 is the last: 2 + 1 < 3 is false, so Move Down is off. With nothing
    // selected, row is -1 and both moves are off.
    m_down->setEnabled(row >= 0 && row + 1 < rowCount() && !busy);
    m_stop->setEnabled(repeating(row));
    m_add->setEnabled(!busy);
    // Stays on during a read, as a newer read replaces the one running.
    m_open->setEnabled(true);
    m_save->setEnabled(!busy && !m_saveJob);
    m_saveAs->setEnabled(!busy && !m_saveJob);
    for (int i = 0; i < Keys; ++i)
        m_keys[std::size_t(i)]->setEnabled(m_shown && i < rowCount());

    // The byte fields hold a frame of 26 bytes: it is one of the frames in force only when
    // they are the default frame's, or of that length.
    const DefinitionPtr &inForce = m_session.definition();
    // With no chosen definition the default frame is in force, which the byte fields hold. A
    // fixedLength of 0 stands for frames with a length field and gets its own explanation below.
    const bool fits = !m_session.chosenDefinition() || inForce->fixedLength == 26;
    m_addCurrent->setEnabled(fits && !busy);
    QString why;
    if (!fits)
        why = inForce->fixedLength
                  ? tr("The frames in force (%1) have %2 bytes, not the 26 of the byte fields.")
                        .arg(DefinitionTitle(*inForce))
                        .arg(inForce->fixedLength)
                  : tr("The frames in force (%1) take their length from a length field, not the "
                       "26 bytes of the byte fields.")
                        .arg(DefinitionTitle(*inForce));
    m_addCurrent->setToolTip(why.isEmpty() ? tr("Adds the byte fields' frame as a new row") : why);
    m_addCurrent->setAccessibleDescription(why);
}

int SendListDock::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // The table allows a single selected row, so the first is the only one; -1 means none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void SendListDock::selectRow(int row)
{
    if (row >= 0 && row < rowCount()) {
        // The current cell is what Enter sends and the selected row is what the buttons act on, so
        // both are set to the same row.
        m_table->setCurrentIndex(m_model->index(row, Name));
        m_table->selectRow(row);
    } else {
        m_table->clearSelection();
    }
    // Called directly, because selecting the row already selected emits no change, while the
    // number of rows may be different.
    updateButtons();
}

} // namespace hexframe
