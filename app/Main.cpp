#include "app/Main.h"

#include "app/AutoReply.h"
#include "app/AutoReplyDialog.h"
#include "app/DefaultHandler.h"
#include "app/DevicesDialog.h"
#include "app/ElidedLabel.h"
#include "app/FrameTable.h"
#include "app/LineSettingsDialog.h"
#include "app/LogView.h"
#include "frame/HexByteText.h"
#include "frame/IntegerText.h"
#include "log/LineFrames.h"
#include "record/Export.h"
#include "record/Recording.h"
#include "record/RecordingFolder.h"
#include "record/RecordingWriter.h"
#include "serial/DeviceList.h"
#include "serial/DeviceWatcher.h"
#include "serial/LineSettingsText.h"
#include "serial/RepeatTimer.h"
#include "serial/TMSComm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using hexframe::DefaultHandler;
using hexframe::FrameLength;
using hexframe::Guarded;
using hexframe::HexBytesLength;
using hexframe::HexSpacing;
using hexframe::WriteHexBytes;

namespace {

constexpr std::array<int, FrameLength> EditLefts = {3,   25,  48,  70,  92,  114, 137, 159, 181,
                                                    204, 226, 248, 270, 293, 315, 337, 359, 382,
                                                    404, 426, 449, 471, 493, 515, 538, 562};
constexpr std::array<int, FrameLength> LabelLefts = {5,   27,  50,  72,  94,  117, 139, 162, 184,
                                                     206, 229, 251, 273, 296, 318, 340, 363, 385,
                                                     407, 430, 452, 475, 497, 519, 542, 564};
constexpr std::array<const char *, FrameLength> DefaultBytes = {
    "AA", "00", "03", "E9", "01", "00", "00", "01", "00", "00", "00", "00", "00",
    "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "98"};

// A .txt or .csv file to write, as the operator names it: without an extension, that of the
// type chosen. Empty when the dialog was cancelled.
QString AskTextFile(QWidget *parent, const QString &title, const QString &suggested)
{
    QString filter = QStringLiteral("Text (*.txt)");
    QString path = QFileDialog::getSaveFileName(
        parent, title, suggested, QStringLiteral("Text (*.txt);;CSV (*.csv)"), &filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += filter.startsWith(QLatin1String("CSV")) ? QStringLiteral(".csv")
                                                        : QStringLiteral(".txt");
    return path;
}

// The caption "nn" of the label over byte nn-1 belongs to these label names.
int LabelNumberForByte(int index)
{
    if (index < 15)
        return index + 3; // "01".."15": Label3..Label17
    if (index < 22)
        return index + 7; // "16".."22": Label22..Label28
    return 43 - index;    // "23".."26": Label21..Label18
}

QString HexText(std::uint8_t b)
{
    QString text(qsizetype(HexBytesLength(1, HexSpacing::None)), Qt::Uninitialized);
    WriteHexBytes(std::span(&b, 1), HexSpacing::None, text.data());
    return text;
}

std::u16string_view View(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())};
}

template <class W> W *Make(QWidget *parent, const char *name, QRect geometry)
{
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

TForm1::TForm1(std::unique_ptr<hexframe::IMSComm> comm, QWidget *parent)
    : QWidget(parent), m_comm(comm ? std::move(comm) : std::make_unique<hexframe::TMSComm>())
{
    m_comm->setDevices(m_devices);
    hexframe::LinkHost &host = *this;
    m_link = std::make_unique<hexframe::PortLink>(*m_comm, host);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    QFont face;
    face.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    face.setPixelSize(13);
    face.setWeight(QFont::Normal);
    setFont(face);

    m_framePanelTimer = new QTimer(this);
    m_framePanelTimer->setSingleShot(true);
    m_framePanelTimer->setInterval(FramePanelIntervalMs);
    connect(m_framePanelTimer, &QTimer::timeout, this, [this] { showFrameCounts(); });
    m_replyPanelTimer = new QTimer(this);
    m_replyPanelTimer->setSingleShot(true);
    m_replyPanelTimer->setInterval(FramePanelIntervalMs);
    connect(m_replyPanelTimer, &QTimer::timeout, this, [this] { showReplyTimes(); });
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(50);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { showJobProgress(); });
    m_autoReply = std::make_unique<hexframe::AutoReply>();
    createControls();
    createMenus();
    setTabOrder();
    ListBox1->setFrameMarksShown(m_frameCheck);
    showFrameCounts();
    resize(ClientWidth, m_menuBar->sizeHint().height() + ClientHeight);
    Timer1 = new hexframe::RepeatTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connectHandlers();
    DefaultHandler::run([this] { FormCreate(); });
    showPortStatus();
}

TForm1::~TForm1()
{
    m_comm->OnComm = nullptr;
    m_comm->OnModemLines = nullptr;
    // The dialog goes before the rules it shows; a rules file still being read is dropped.
    delete m_autoReplyDialog;
    m_autoReply.reset();
    // Everything logged reaches its file before the window goes: the session's recording, a
    // save or export the operator asked for. A recording being opened is dropped.
    m_job.reset();
    endRecording();
    for (std::future<void> &closing : m_closingRecordings)
        closing.wait();
    if (m_prune.joinable())
        m_prune.join();
}

void TForm1::connectHandlers()
{
    connect(btnOpen, &QPushButton::clicked, this, Guarded([this](bool) { btnOpenClick(); }));
    connect(btnClose, &QPushButton::clicked, this, Guarded([this](bool) { btnCloseClick(); }));
    connect(btnSend, &QPushButton::clicked, this, Guarded([this](bool) { btnSendClick(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded([this](bool) { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, Guarded([this](bool) { Button3Click(); }));
    connect(Timer1, &hexframe::RepeatTimer::timeout, this, Guarded([this] { Timer1Timer(); }));
    connect(cbPort, &QComboBox::currentTextChanged, this, [this] { showPortStatus(); });
    connect(ListBox1, &hexframe::LogView::rowActivated, this,
            Guarded([this](qint64 row) { showFramesOf(row); }));
    m_comm->OnComm = [this] { DefaultHandler::run([this] { Comm1Comm(); }); };
    m_comm->OnModemLines = [this] { showModemLines(); };
}

void TForm1::createControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setAccessibleName(QStringLiteral("Form1"));
    cbBaud = Make<QComboBox>(m_client, "cbBaud", {8, 8, 61, 23});
    cbBaud->setEditable(true);
    cbBaud->setInsertPolicy(QComboBox::NoInsert);
    cbBaud->addItems({"4800", "9600", "19200", "38400", "57600"});
    cbBaud->setEditText(QStringLiteral("9600"));

    cbPort = Make<QComboBox>(m_client, "cbPort", {72, 8, 60, 23});
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->addItems({"COM1", "COM2", "COM3", "COM4"});
    cbPort->setEditText(QStringLiteral("COM1"));

    cbDTR = Make<QCheckBox>(m_client, "cbDTR", {141, 11, 49, 17});
    cbDTR->setText(QStringLiteral("DTR"));
    cbDTR->setChecked(true);
    cbRTS = Make<QCheckBox>(m_client, "cbRTS", {200, 11, 49, 17});
    cbRTS->setText(QStringLiteral("RTS"));
    cbRTS->setChecked(false);

    btnOpen = Make<QPushButton>(m_client, "btnOpen", {257, 8, 75, 25});
    btnOpen->setText(QStringLiteral("Open COM"));
    btnClose = Make<QPushButton>(m_client, "btnClose", {342, 8, 75, 25});
    btnClose->setText(QStringLiteral("Close"));
    btnSend = Make<QPushButton>(m_client, "btnSend", {427, 8, 75, 25});
    btnSend->setText(QStringLiteral("Send"));
    btnSend->setEnabled(false);

    Label30 = Make<QLabel>(m_client, "Label30", {16, 44, 36, 15});
    Label30->setText(QStringLiteral("Speed:"));
    Edit26 = Make<QLineEdit>(m_client, "Edit26", {60, 40, 61, 23});
    Edit26->setText(QStringLiteral("100"));
    Button1 = Make<QPushButton>(m_client, "Button1", {144, 40, 75, 25});
    Button1->setText(QStringLiteral("Timer"));
    Button1->setEnabled(false);
    Button2 = Make<QPushButton>(m_client, "Button2", {240, 40, 75, 25});
    Button2->setText(QStringLiteral("Stop"));
    Button2->setEnabled(false);
    Button3 = Make<QPushButton>(m_client, "Button3", {328, 40, 75, 25});
    Button3->setText(QStringLiteral("Clear"));

    for (int i = 0; i < int(FrameLength); ++i) {
        const QByteArray labelName = "Label" + QByteArray::number(LabelNumberForByte(i));
        auto *label = Make<QLabel>(m_client, labelName.constData(), {LabelLefts[i], 66, 12, 15});
        label->setText(QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        ByteLabels[i] = label;

        const QByteArray editName = "Edit" + QByteArray::number(i);
        auto *edit = Make<QLineEdit>(m_client, editName.constData(), {EditLefts[i], 82, 23, 23});
        edit->setMaxLength(2);
        edit->setText(QLatin1String(DefaultBytes[i]));
        // Two digits must fit in 23 pixels: take back the frame's inner margins.
        edit->setTextMargins(-2, 0, -2, 0);
        edit->setAlignment(Qt::AlignCenter);
        // The byte index; the checksum field keeps Tag 0, which nothing reads.
        edit->setProperty("Tag", i == int(hexframe::ChecksumIndex) ? 0 : i);
        edit->installEventFilter(this);
        ByteEdits[i] = edit;
    }
    for (int i = 0; i < int(hexframe::ChecksumIndex); ++i) {
        QLineEdit *edit = ByteEdits[i];
        connect(edit, &QLineEdit::textChanged, this,
                Guarded([this, edit](const QString &) { Edit0Change(edit); }));
    }
    connect(ByteEdits[hexframe::ChecksumIndex], &QLineEdit::textChanged, this,
            Guarded([this](const QString &) { Edit25Change(); }));

    Label2 = Make<QLabel>(m_client, "Label2", {5, 111, 55, 15});
    Label2->setText(QStringLiteral("Send Data"));
    EditSend = Make<QLineEdit>(m_client, "EditSend", {1, 127, 583, 23});
    Label1 = Make<QLabel>(m_client, "Label1", {4, 151, 77, 15});
    Label1->setText(QStringLiteral("Reaeived Data"));

    ListBox1 = Make<hexframe::LogView>(m_client, "ListBox1", {0, LogTop, ClientWidth, LogHeight});

    Label29 = Make<QLabel>(m_client, "Label29", {336, 277, 64, 15});
    Label29->setText(QStringLiteral("发送频率"));
    Label29->hide();

    StatusBar1 = Make<QStatusBar>(m_client, "StatusBar1", {0, 433, ClientWidth, StatusHeight});
    // The last panel takes what is left of the bar, as the last panel of a status bar does.
    constexpr std::array<int, 3> panelWidths = {100, 120, 50};
    for (int i = 0; i < 3; ++i) {
        // The device and the port's state can be long (a path, the system's reason): they are
        // cut in the middle to fit, whole in the tooltip.
        auto *panel = i == 0 ? new QLabel(StatusBar1) : new hexframe::ElidedLabel(StatusBar1);
        if (i > 0)
            static_cast<hexframe::ElidedLabel *>(panel)->setElideMode(Qt::ElideMiddle);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i < 2)
            panel->setFixedWidth(panelWidths[i]);
        else
            panel->setMinimumWidth(panelWidths[i]);
        StatusBar1->addWidget(panel, i < 2 ? 0 : 1);
        StatusPanels[i] = panel;
    }
    // A screen reader reads a panel as it is shown: a label without an accessible name of its
    // own is named by its text and announces each new text. What the panel is goes in the
    // description.
    FramePanel = new QLabel(StatusBar1);
    FramePanel->setObjectName(QStringLiteral("FramePanel"));
    FramePanel->setAccessibleDescription(QStringLiteral("Frame check"));
    FramePanel->setFixedSize(0, StatusHeight - 4);
    StatusBar1->addPermanentWidget(FramePanel);
    ReplyPanel = new hexframe::ElidedLabel(StatusBar1);
    ReplyPanel->setObjectName(QStringLiteral("ReplyPanel"));
    ReplyPanel->setAccessibleDescription(QStringLiteral("Reply time"));
    ReplyPanel->setHiddenWhenEmpty(true);
    StatusBar1->addPermanentWidget(ReplyPanel);
    // The modem lines while a port is open: a label each, read as "CTS on" by a screen reader.
    constexpr std::array<const char *, 4> modemNames = {"CTS", "DSR", "DCD", "RI"};
    for (std::size_t i = 0; i < modemNames.size(); ++i) {
        auto *line = new QLabel(StatusBar1);
        line->setObjectName(QStringLiteral("Modem") + QLatin1String(modemNames[i]));
        QFont small = line->font();
        small.setPixelSize(11);
        line->setFont(small);
        line->hide();
        StatusBar1->addPermanentWidget(line);
        ModemPanels[i] = line;
    }
    RecordPanel = new hexframe::ElidedLabel(StatusBar1);
    RecordPanel->setObjectName(QStringLiteral("RecordPanel"));
    RecordPanel->setAccessibleDescription(QStringLiteral("Recording"));
    RecordPanel->setHiddenWhenEmpty(true);
    StatusBar1->addPermanentWidget(RecordPanel);
    JobPanel = new hexframe::ElidedLabel(StatusBar1);
    JobPanel->setObjectName(QStringLiteral("JobPanel"));
    JobPanel->setAccessibleDescription(QStringLiteral("File"));
    JobPanel->setHiddenWhenEmpty(true);
    StatusBar1->addPermanentWidget(JobPanel);
    m_progress = new QProgressBar(StatusBar1);
    m_progress->setObjectName(QStringLiteral("JobProgress"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setRange(0, 1000);
    m_progress->setFixedSize(120, StatusHeight - 4);
    m_progress->setTextVisible(false);
    m_progress->hide();
    StatusBar1->addPermanentWidget(m_progress);
}

void TForm1::setTabOrder()
{
    std::vector<QWidget *> order = {cbPort, EditSend, btnSend};
    for (QLineEdit *edit : ByteEdits)
        order.push_back(edit);
    for (QWidget *w : std::initializer_list<QWidget *>{cbBaud, btnOpen, ListBox1, btnClose, cbDTR,
                                                       cbRTS, Edit26, Button1, Button2, Button3})
        order.push_back(w);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

// ---- frame composition ------------------------------------------------------------------

void TForm1::FormShow()
{
    m_frame.reset();
}

void TForm1::Edit0Change(QLineEdit *sender)
{
    if (!m_frame.editByte(sender->property("Tag").toInt(), View(sender->text())))
        return;
    // Setting an equal text emits nothing, so Edit25Change only runs on a real change.
    ByteEdits[hexframe::ChecksumIndex]->setText(HexText(m_frame.checksum()));
}

void TForm1::Edit0Exit(QLineEdit *sender)
{
    if (hexframe::IsHexByteText(View(sender->text())))
        return;
    ++m_exitCheckRound;
    m_exitCheckMovingFocus = true;
    sender->setFocus(Qt::OtherFocusReason);
    m_exitCheckMovingFocus = false;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("Invalid Hex Value!"), QMessageBox::Ok, this);
    box.exec();
}

std::optional<char16_t> TForm1::TypedCharacter(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete: // X11 gives it the text DEL, but it types nothing
        return std::nullopt;
    case Qt::Key_Backspace: return u'\b';
    default: break;
    }
    const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (mods == Qt::ControlModifier && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return char16_t(event.key() - Qt::Key_A + 1); // Ctrl+C is 3, Ctrl+V 22, Ctrl+X 24
    const QString text = event.text();
    if (text.isEmpty())
        return std::nullopt;
    return char16_t(text.at(0).unicode());
}

bool TForm1::Edit0KeyPress(QLineEdit *field, QKeyEvent *event)
{
    const std::optional<char16_t> typed = TypedCharacter(*event);
    if (!typed)
        return false; // a key that types nothing: not ours to filter
    const char16_t key = hexframe::FilterKey(*typed);
    if (key == u'\0')
        return true; // discarded
    if (key == *typed)
        return false;
    // A lowercase letter enters as its uppercase twin; the substitute passes this filter.
    const QString upper = QChar(key);
    QKeyEvent substitute(QEvent::KeyPress, Qt::Key_A + (key - u'A'), event->modifiers(), upper,
                         event->isAutoRepeat(), ushort(event->count()));
    QCoreApplication::sendEvent(field, &substitute);
    return true;
}

QLineEdit *TForm1::byteField(QObject *object) const
{
    for (QLineEdit *edit : ByteEdits)
        if (edit == object)
            return edit;
    return nullptr;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    QLineEdit *field = byteField(watched);
    if (!field)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        bool eaten = false;
        DefaultHandler::run([&] { eaten = Edit0KeyPress(field, static_cast<QKeyEvent *>(event)); });
        return eaten;
    }
    if (event->type() == QEvent::FocusOut) {
        // Focus taken by a message box, a menu or another window is not the operator leaving.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !m_closing &&
            !m_exitCheckMovingFocus && isVisible()) {
            // Checked once the focus change is complete, so the box never opens half-way
            // through moving the focus. A check that another field's check overtook is
            // dropped: that field took the focus back before this one was really left.
            QMetaObject::invokeMethod(
                this,
                [this, field, round = m_exitCheckRound] {
                    if (round == m_exitCheckRound)
                        DefaultHandler::run([&] { Edit0Exit(field); });
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- window -----------------------------------------------------------------------------

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(available.center());
        move(frame.topLeft());
    }
    cbPort->setFocus(Qt::OtherFocusReason);
    DefaultHandler::run([this] { FormShow(); });
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int menuHeight = m_menuBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, width(), menuHeight);
    m_client->setGeometry(0, menuHeight, width(), height() - menuHeight);
    // The log and the status bar keep to the client area's bottom edge across the full width.
    const int bottom = m_client->height();
    StatusBar1->setGeometry(0, bottom - StatusHeight, width(), StatusHeight);
    layOutLog();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    Timer1->setEnabled(false);    // nothing is sent once the window is going
    m_autoReply->windowClosing(); // nor are rules loaded
    if (m_autoReplyDialog)
        m_autoReplyDialog->close();
    DefaultHandler::run([this] { FormClose(); });
    QWidget::closeEvent(event);
}

// ---- log ---------------------------------------------------------------------------------

void TForm1::AddLog(const QString &text)
{
    try {
        const hexframe::Micros time = hexframe::Now();
        const QByteArray utf8 = text.toUtf8();
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t *>(utf8.constData()), std::size_t(utf8.size()));
        ListBox1->appendLine(hexframe::LineKind::Text, time, bytes);
    } catch (const std::exception &) {
        // The list cannot take the line: empty it, the notice is lost, the program goes on.
        clearLog();
    }
    ListBox1->setItemIndex(ListBox1->count() - 1);
}

void TForm1::Button3Click()
{
    clearLog();
    leaveRecordingView();
}

void TForm1::clearLog()
{
    // A recording still being opened would bring back what the operator just cleared.
    cancelLoad();
    // The counts and the bytes the scanner holds go with the lines they came from.
    ListBox1->clear();
    m_headerFrom.assign(1, {0, frameHeader()});
    resetFrameCheck();
    resetReplyTimes();
    m_answerScanner.reset();
}

void TForm1::showFramesOf(qint64 row)
{
    const hexframe::TrafficLog &lines = ListBox1->lines();
    if (row < 0 || row >= ListBox1->count() ||
        lines.kind(std::size_t(row)) != hexframe::LineKind::Received)
        return;
    auto since = std::upper_bound(m_headerFrom.begin(), m_headerFrom.end(), row,
                                  [](qint64 r, const auto &change) { return r < change.first; });
    const std::optional<std::uint8_t> header =
        since == m_headerFrom.begin() ? frameHeader() : std::prev(since)->second;
    auto *table = new hexframe::FrameTable(
        row, hexframe::FramesEndingIn(lines, std::size_t(row), header), this);
    table->setAttribute(Qt::WA_DeleteOnClose);
    table->show();
}

// ---- frame check ---------------------------------------------------------------------------

QString TForm1::FramePanelText(const hexframe::FrameCounts &c)
{
    return QStringLiteral("frames: %1 ok, %2 bad, %3 skipped").arg(c.ok).arg(c.bad).arg(c.skipped);
}

void TForm1::resetFrameCheck()
{
    m_scanner.reset();
    showFrameCounts();
}

void TForm1::showFrameCounts()
{
    m_framePanelTimer->stop();
    // A label of fixed size changes its text without laying out the status bar again; it is
    // widened, with room to spare, only when the counts outgrow it.
    const QString text = FramePanelText(m_scanner.counts());
    if (text.size() > m_framePanelFits) {
        const QFontMetrics metrics = FramePanel->fontMetrics();
        const int needed = metrics.horizontalAdvance(text) + 8;
        if (needed > FramePanel->width())
            FramePanel->setFixedWidth(needed + metrics.horizontalAdvance(QStringLiteral("00")));
        m_framePanelFits = text.size();
    }
    FramePanel->setText(text);
}

namespace {
const QString FrameCheckKey = QStringLiteral("frameCheck/enabled");
const QString HeaderKey = QStringLiteral("frameCheck/header"); // two hex digits, or "none"
const QString TimestampsKey = QStringLiteral("view/timestamps");
const QString ParityKey = QStringLiteral("line/parity"); // n, e, o, m or s
const QString ReconnectKey = QStringLiteral("port/reconnect");
QString DeviceKey(int port)
{
    return QStringLiteral("devices/COM%1").arg(port);
}
const QString DataBitsKey = QStringLiteral("line/dataBits"); // 5..8
const QString StopBitsKey = QStringLiteral("line/stopBits"); // 1 or 2
const QString FlowKey = QStringLiteral("line/flowControl");  // none, rtscts or xonxoff
const QString FollowKey = QStringLiteral("view/followNewLines");
const QString FillsKey = QStringLiteral("view/logFillsWindow");
const QString RulesFileKey = QStringLiteral("autoReply/rulesFile"); // the last one loaded
} // namespace

void TForm1::useSettings(QSettings *settings)
{
    m_settings = nullptr; // not written back while they are being read
    if (settings) {
        setFrameCheck(settings->value(FrameCheckKey, true).toBool());
        const QString header = settings->value(HeaderKey).toString();
        if (header == QLatin1String("none"))
            setFrameHeader(std::nullopt);
        else if (const auto byte = hexframe::ParseHexByte(View(header)))
            setFrameHeader(*byte);
        setTimestamps(settings->value(TimestampsKey, false).toBool());
        setFollowNewLines(settings->value(FollowKey, false).toBool());
        setLogFillsWindow(settings->value(FillsKey, false).toBool());
        for (int port = 1; port <= hexframe::DevicesDialog::Ports; ++port)
            setDevice(port, settings->value(DeviceKey(port)).toString());
        setReconnect(settings->value(ReconnectKey, false).toBool());
        setLineSettings(hexframe::LineSettingsFrom(
            settings->value(ParityKey).toString(), settings->value(DataBitsKey, 8).toInt(),
            settings->value(StopBitsKey, 1).toInt(), settings->value(FlowKey).toString()));
        // Only offered for Reload: answering is off at each start.
        m_autoReply->setLastFile(settings->value(RulesFileKey).toString());
    }
    m_settings = settings;
}

void TForm1::setFrameCheck(bool on)
{
    if (m_settings)
        m_settings->setValue(FrameCheckKey, on);
    m_frameCheck = on;
    m_frameCheckAction->setChecked(on);
    FramePanel->setVisible(on);
    ListBox1->setFrameMarksShown(on);
    // While off nothing is scanned; counting starts afresh when it is turned on.
    resetFrameCheck();
}

void TForm1::setFrameHeader(std::optional<std::uint8_t> header)
{
    if (m_settings)
        m_settings->setValue(HeaderKey, header ? HexText(*header) : QStringLiteral("none"));
    m_scanner = hexframe::FrameScanner(header);
    m_answerScanner = hexframe::FrameScanner(header);
    if (!m_headerFrom.empty() && m_headerFrom.back().first == ListBox1->count())
        m_headerFrom.back().second = header;
    else
        m_headerFrom.emplace_back(ListBox1->count(), header);
    m_noHeaderAction->setChecked(!header);
    m_headerByteAction->setChecked(bool(header));
    m_headerByteAction->setText(header ? QStringLiteral("&Header Byte: %1...").arg(HexText(*header))
                                       : QStringLiteral("&Header Byte..."));
    showFrameCounts();
}

void TForm1::chooseHeaderByte()
{
    const std::uint8_t current = frameHeader().value_or(hexframe::FrameScanner::DefaultHeader);
    bool accepted = false;
    const QString text =
        QInputDialog::getText(this, QStringLiteral("Frame Header"),
                              QStringLiteral("The byte every frame starts with (two hex digits):"),
                              QLineEdit::Normal, HexText(current), &accepted);
    if (!accepted) {
        setFrameHeader(frameHeader()); // the menu's check marks back as they were
        return;
    }
    const auto byte = hexframe::ParseHexByte(View(text.trimmed()));
    if (!byte) {
        setFrameHeader(frameHeader());
        throw std::invalid_argument("'" + text.toStdString() + "' is not a hex byte");
    }
    setFrameHeader(*byte);
}

void TForm1::createMenus()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("MenuBar"));
    m_menuBar->setAccessibleName(QStringLiteral("Menu bar"));

    QMenu *file = m_menuBar->addMenu(QStringLiteral("&File"));
    QAction *save = file->addAction(QStringLiteral("&Save Log As..."), this, Guarded([this](bool) {
                                        const QString path = AskTextFile(
                                            this, QStringLiteral("Save Log As"), QString());
                                        if (!path.isEmpty())
                                            saveLogAs(path);
                                    }));
    save->setObjectName(QStringLiteral("actionSaveLogAs"));
    save->setShortcut(QKeySequence::Save);
    const auto recordingsFolder = [this] { return QString::fromStdString(m_recordingFolder); };
    const QString recordings = QStringLiteral("Recordings (*.hxrec);;All files (*)");
    QAction *open = file->addAction(QStringLiteral("&Open Recording..."), this,
                                    Guarded([this, recordingsFolder, recordings](bool) {
                                        const QString path = QFileDialog::getOpenFileName(
                                            this, QStringLiteral("Open Recording"),
                                            recordingsFolder(), recordings);
                                        if (!path.isEmpty())
                                            openRecording(path);
                                    }));
    open->setObjectName(QStringLiteral("actionOpenRecording"));
    QAction *exportAction = file->addAction(
        QStringLiteral("&Export Recording..."), this,
        Guarded([this, recordingsFolder, recordings](bool) {
            const QString input = QFileDialog::getOpenFileName(
                this, QStringLiteral("Export Recording"), recordingsFolder(), recordings);
            if (input.isEmpty())
                return;
            const QString output = AskTextFile(this, QStringLiteral("Export Recording As"),
                                               QFileInfo(input).completeBaseName());
            if (!output.isEmpty())
                exportRecording(input, output);
        }));
    exportAction->setObjectName(QStringLiteral("actionExportRecording"));
    m_fileActions = {save, open, exportAction};
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
    quit->setObjectName(QStringLiteral("actionQuit"));
    quit->setShortcut(QKeySequence::Quit);

    QMenu *port = m_menuBar->addMenu(QStringLiteral("&Port"));
    QAction *devices = port->addAction(QStringLiteral("&Devices..."), this,
                                       Guarded([this](bool) { chooseDevices(); }));
    devices->setObjectName(QStringLiteral("actionDevices"));
    m_reconnectAction = port->addAction(QStringLiteral("&Reconnect Automatically"));
    m_reconnectAction->setObjectName(QStringLiteral("actionReconnect"));
    m_reconnectAction->setCheckable(true);
    connect(m_reconnectAction, &QAction::toggled, this,
            Guarded([this](bool on) { setReconnect(on); }));
    QAction *lineSettings = port->addAction(QStringLiteral("&Line Settings..."), this,
                                            Guarded([this](bool) { chooseLineSettings(); }));
    lineSettings->setObjectName(QStringLiteral("actionLineSettings"));

    QMenu *view = m_menuBar->addMenu(QStringLiteral("&View"));
    m_frameCheckAction = view->addAction(QStringLiteral("&Frame Check"));
    m_frameCheckAction->setObjectName(QStringLiteral("actionFrameCheck"));
    m_frameCheckAction->setCheckable(true);
    m_frameCheckAction->setChecked(m_frameCheck);
    connect(m_frameCheckAction, &QAction::toggled, this, Guarded([this](bool on) {
                if (on != m_frameCheck)
                    setFrameCheck(on);
            }));
    view->addSeparator();
    m_headerByteAction = view->addAction(QString());
    m_headerByteAction->setObjectName(QStringLiteral("actionHeaderByte"));
    m_headerByteAction->setCheckable(true);
    connect(m_headerByteAction, &QAction::triggered, this,
            Guarded([this](bool) { chooseHeaderByte(); }));
    m_noHeaderAction = view->addAction(QStringLiteral("&No Header (checksum alone)"));
    m_noHeaderAction->setObjectName(QStringLiteral("actionNoHeader"));
    m_noHeaderAction->setCheckable(true);
    auto *headers = new QActionGroup(view); // one of the two: shown as a choice
    headers->addAction(m_headerByteAction);
    headers->addAction(m_noHeaderAction);
    connect(m_noHeaderAction, &QAction::triggered, this,
            Guarded([this](bool) { setFrameHeader(std::nullopt); }));
    setFrameHeader(hexframe::FrameScanner::DefaultHeader);

    view->addSeparator();
    const auto option = [&](const char *text, const char *name, void (TForm1::*set)(bool)) {
        QAction *action = view->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        connect(action, &QAction::toggled, this,
                Guarded([this, set](bool on) { (this->*set)(on); }));
        return action;
    };
    m_timestampsAction = option("&Timestamps", "actionTimestamps", &TForm1::setTimestamps);
    m_followAction =
        option("F&ollow New Lines", "actionFollowNewLines", &TForm1::setFollowNewLines);
    m_logFillsAction =
        option("&Log Fills Window", "actionLogFillsWindow", &TForm1::setLogFillsWindow);

    QMenu *tools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->setAccessibleName(QStringLiteral("Tools"));
    QAction *autoReply = tools->addAction(QStringLiteral("&Auto Reply..."), this,
                                          Guarded([this](bool) { showAutoReply(); }));
    autoReply->setObjectName(QStringLiteral("actionAutoReply"));
    // Bytes held from before new rules, or from before answering was turned on, are not
    // part of what is answered now.
    connect(m_autoReply.get(), &hexframe::AutoReply::rulesChanged, this,
            [this] { m_answerScanner.reset(); });
    connect(m_autoReply.get(), &hexframe::AutoReply::answeringChanged, this,
            [this] { m_answerScanner.reset(); });
    connect(m_autoReply.get(), &hexframe::AutoReply::loadStarted, this,
            [this](const QString &path) {
                if (m_settings)
                    m_settings->setValue(RulesFileKey, path);
            });
}

void TForm1::showAutoReply()
{
    if (!m_autoReplyDialog)
        m_autoReplyDialog = new hexframe::AutoReplyDialog(*m_autoReply, this);
    m_autoReplyDialog->show();
    m_autoReplyDialog->raise();
    m_autoReplyDialog->activateWindow();
}

// ---- port ----------------------------------------------------------------------------------

void TForm1::FormCreate()
{
    cbPort->setCurrentIndex(0);
    cbBaud->setCurrentIndex(1);
    m_link->configure();
}

void TForm1::FormClose()
{
    stopWaiting();
    m_link->ClosePort();
    endRecording();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int TForm1::selectedPort() const
{
    // Matched as the list box of a combo matches: whole text, any case.
    const int index = cbPort->findText(cbPort->currentText(), Qt::MatchFixedString);
    return index < 0 ? 0 : index + 1;
}

void TForm1::btnOpenClick()
{
    const std::int32_t baud = hexframe::StrToInt(View(cbBaud->currentText()));
    const int port = selectedPort();
    bool opened = false;
    stopWaiting(); // the operator's own Open COM: nothing else is awaited
    opened = m_link->OpenPort(std::uint8_t(port), baud);
    if (port != 0) {
        // The log stops showing a recording.
        cancelLoad();
        m_showingRecording = false;
        m_openedPort = opened ? port : 0;
        // A new session: what came before is not counted with it, nor answered.
        resetFrameCheck();
        resetReplyTimes();
        m_answerScanner.reset();
    }
    btnSend->setEnabled(opened);
    Button1->setEnabled(btnSend->isEnabled());
}

void TForm1::btnCloseClick()
{
    Timer1->setEnabled(false);
    stopWaiting();
    m_openedPort = 0;
    m_link->ClosePort();
    Button2->setEnabled(false);
    Button1->setEnabled(false);
}

void TForm1::showPortStatus()
{
    const int port = selectedPort();
    auto *device = static_cast<hexframe::ElidedLabel *>(StatusPanels[1]);
    if (port == 0) {
        device->setFullText({});
    } else {
        // An adapter's stable name reads better by its maker, product and serial number; any
        // other path is cut in the middle where it does not fit. The tooltip has it whole.
        const std::string path = m_devices->path(port);
        const bool stable = path.find("/serial/by-id/") != std::string::npos;
        const QString shown =
            QString::fromStdString(stable ? hexframe::ReadableDeviceName(path) : path);
        device->setText(QStringLiteral("COM%1: %2").arg(port).arg(shown));
        device->setToolTip(QStringLiteral("COM%1: %2").arg(port).arg(QString::fromStdString(path)));
    }

    using Change = hexframe::PortState::Change;
    const hexframe::PortState &state = m_link->state();
    QString text;
    switch (state.change) {
    case Change::None: break;
    case Change::Opened: text = QStringLiteral("Open"); break;
    case Change::Closed: text = QStringLiteral("Closed"); break;
    case Change::WriteFailed:
        text = QStringLiteral("Closed, a write failed: ") + state.reason;
        break;
    case Change::OpenFailed:
    case Change::ReopenFailed:
        text = QStringLiteral("Open failed: ") + state.reason;
        if (state.error == EACCES)
            text += QStringLiteral(" (the user must be in the dialout group)");
        break;
    }
    if (m_waitingFor)
        text = QStringLiteral("Waiting for ") + QString::fromStdString(m_waitingFor->path);
    static_cast<hexframe::ElidedLabel *>(StatusPanels[2])->setFullText(text);
}

void TForm1::showModemLines()
{
    const std::optional<hexframe::ModemLines> lines =
        m_link->PortOpened() ? m_comm->modemLines() : std::nullopt;
    const std::array<bool, 4> on =
        lines ? std::array<bool, 4>{lines->cts, lines->dsr, lines->dcd, lines->ri}
              : std::array<bool, 4>{};
    constexpr std::array<const char *, 4> names = {"CTS", "DSR", "DCD", "RI"};
    for (std::size_t i = 0; i < ModemPanels.size(); ++i) {
        QLabel *line = ModemPanels[i];
        line->setVisible(m_link->PortOpened());
        const QString name = QLatin1String(names[i]);
        const QString state = !lines  ? QStringLiteral("unavailable")
                              : on[i] ? QStringLiteral("on")
                                      : QStringLiteral("off");
        // Four names in a narrow bar: bold for on, plain for off, struck out where the
        // device has no such line; the colour only adds to that.
        line->setText(name);
        QFont face = line->font();
        face.setBold(lines && on[i]);
        face.setStrikeOut(!lines);
        line->setFont(face);
        line->setEnabled(bool(lines));
        line->setStyleSheet(lines && on[i] ? QStringLiteral("color: #137333") : QString());
        line->setAccessibleName(name + QLatin1Char(' ') + state);
        line->setToolTip(line->accessibleName());
    }
}

// ---- LinkHost ------------------------------------------------------------------------------

void TForm1::appendReceived(hexframe::Micros time, const std::uint8_t *bytes, std::size_t n)
{
    hexframe::FrameMark mark;
    if (m_frameCheck) {
        mark.held = m_scanner.held();
        m_scanner.feed(bytes, n, [&](const std::uint8_t *, bool ok) {
            ++mark.frames; // the log keeps at most FrameMark::MaxFrames
            mark.failed = mark.failed || !ok;
        });
        if (!m_framePanelTimer->isActive())
            m_framePanelTimer->start();
    }
    try {
        ListBox1->appendReceived(time, bytes, n, mark);
    } catch (...) {
        // The line is not in the log, so the bytes the scanner holds may not be either: the
        // frames of the next line could not be found again from them.
        resetFrameCheck();
        m_answerScanner.reset();
        throw;
    }
    const std::uint64_t replies = m_replies.count();
    m_replies.received(time);
    if (m_replies.count() != replies && !m_replyPanelTimer->isActive())
        m_replyPanelTimer->start();
    answerFrames(bytes, n);
}

void TForm1::answerFrames(const std::uint8_t *bytes, std::size_t n)
{
    if (!m_autoReply->answering() || !m_autoReply->hasRules())
        return;
    const hexframe::ReplyRules &rules = m_autoReply->rules();
    // Every frame of the line is found before any reply is written: a write may log a
    // failure, and the line's replies follow it in the log.
    std::vector<std::pair<hexframe::SendFrame::Bytes, std::size_t>> replies;
    m_answerScanner.feed(bytes, n, [&](const std::uint8_t *frame, bool ok) {
        if (!ok)
            return;
        if (auto answer = rules.answer(frame))
            replies.push_back(*answer);
    });
    // Not let out to the link, which would throw away the received bytes unseen: an error of
    // a reply is the operator's to see, as that of a send is.
    DefaultHandler::run([&] {
        for (const auto &[reply, rule] : replies) {
            // A failed write closed the port: the frames after it go unanswered.
            if (!m_link->PortOpened())
                return;
            m_autoReply->countHit(rule);
            sendReply(reply);
        }
    });
}

void TForm1::sendReply(const hexframe::SendFrame::Bytes &reply)
{
    // Logged and recorded as a send, but not the operator's: the Send Data field, the baud
    // rate panel and the reply times are left to the frames they send.
    // Nothing unsent is purged first, as Send does: the line's earlier replies still go out.
    m_link->WritePort(reply.data(), std::uint16_t(FrameLength), false);
    logSend(m_link->sentAt(), reply);
}

// ---- recording and files -------------------------------------------------------------------

void TForm1::useRecordingFolder(const QString &folder, std::uint64_t capBytes)
{
    m_recordingFolder = folder.toStdString();
    if (m_recordingFolder.empty()) {
        endRecording(); // no folder, no recording: the log keeps what follows in memory
        return;
    }
    if (m_prune.joinable())
        m_prune.join();
    // Off the window's thread: a folder of many recordings takes a while to list. The file
    // this run records into is held by its writer and never removed.
    m_prune = std::thread([folder = m_recordingFolder, capBytes] {
        try {
            hexframe::PruneRecordings(folder, capBytes);
        } catch (...) {
            // A folder that cannot be pruned is one that cannot be recorded into either: the
            // recording says why.
        }
    });
    endRecording();
    startRecording();
}

void TForm1::startRecording()
{
    if (m_recordingFolder.empty() || m_recordingOff)
        return;
    // One recording for the program's run: every line the log takes, with each Open COM and
    // Close marked in it.
    m_recording = std::make_shared<hexframe::RecordingWriter>(
        m_recordingFolder, hexframe::Now(), [this](const std::system_error &error) {
            // On the writer's thread: the window hears of it through its event loop. Writers
            // end before the window does, so `this` is still there to post to.
            const QString message = QString::fromUtf8(error.what());
            QMetaObject::invokeMethod(
                this, [this, message] { recordingFailed(message); }, Qt::QueuedConnection);
        });
    ListBox1->setRecording(m_recording);
    m_markedOpen = 0;
    if (m_link->PortOpened())
        markSession(hexframe::SessionMark::Opened);
}

void TForm1::markSession(hexframe::SessionMark mark)
{
    const int port = m_comm->CommPort();
    const int wasOpen = m_markedOpen;
    if (mark == hexframe::SessionMark::Closed && !wasOpen)
        return;
    m_markedOpen = mark == hexframe::SessionMark::Opened ? port : 0;
    if (!m_recording)
        return;
    const QString text = mark == hexframe::SessionMark::Opened
                             ? QStringLiteral("Open COM%1 (%2) at %3")
                                   .arg(port)
                                   .arg(QString::fromStdString(m_devices->path(port)),
                                        QString::fromStdString(m_comm->Settings()))
                             : QStringLiteral("Close COM%1").arg(wasOpen);
    const QByteArray utf8 = text.toUtf8();
    m_recording->appendMark(
        mark, hexframe::Now(),
        {reinterpret_cast<const std::uint8_t *>(utf8.constData()), std::size_t(utf8.size())});
}

void TForm1::endRecording()
{
    // A writer's end (its last write and its sync) can take a while on a slow disk: it ends
    // on a thread of its own, and the window waits for it only when it goes itself.
    std::erase_if(m_closingRecordings, [](const std::future<void> &closing) {
        return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (!m_recording)
        return;
    markSession(hexframe::SessionMark::Closed);
    // The log lets go of the writer as well: the last one to hold it ends it.
    ListBox1->setRecording(nullptr);
    m_closingRecordings.push_back(std::async(
        std::launch::async, [writer = std::move(m_recording)]() mutable { writer.reset(); }));
}

void TForm1::recordingFailed(const QString &message)
{
    // Said once: a disk that is full now will be full at the next Open COM as well.
    if (m_recordingOff)
        return;
    m_recordingOff = true;
    endRecording();
    RecordPanel->setFullText(QStringLiteral("Not recording"));
    RecordPanel->setToolTip(message);
    RecordPanel->setAccessibleDescription(QStringLiteral("Recording stopped: ") + message);
    // The log holds what it takes from here on in memory, as it did before the file.
    AddLog(QStringLiteral("<Error> Recording stopped: ") + message +
           QStringLiteral(" (the log keeps its lines in memory from here on)"));
}

void TForm1::startJob(const QString &what, std::function<void(hexframe::FileJob::Progress &)> work,
                      bool loads, std::function<void()> done)
{
    if (m_job)
        throw std::runtime_error("Wait for " + m_jobWhat.toStdString() + " to end first");
    using OnDestroy = hexframe::FileJob::OnDestroy;
    m_job = std::make_unique<hexframe::FileJob>(std::move(work),
                                                loads ? OnDestroy::Cancel : OnDestroy::Finish);
    m_jobLoads = loads;
    m_jobWhat = what;
    m_jobClock.start();
    for (QAction *action : m_fileActions)
        action->setEnabled(false);
    JobPanel->setFullText({});
    m_progressTimer->start();
    connect(m_job.get(), &hexframe::FileJob::finished, this,
            [this, done = std::move(done)](std::exception_ptr error) {
                // The job is deleted once its signal is over.
                m_job.release()->deleteLater();
                endJob();
                if (error) {
                    JobPanel->setFullText(m_jobWhat + QStringLiteral(" failed"));
                    DefaultHandler::run([&] { std::rethrow_exception(error); });
                    return;
                }
                DefaultHandler::run(done);
            });
}

void TForm1::cancelLoad()
{
    if (!m_job || !m_jobLoads)
        return;
    m_job.reset(); // its result, had it come already, is dropped with it
    endJob();
    JobPanel->setFullText(QStringLiteral("Opening cancelled"));
}

void TForm1::endJob()
{
    m_progressTimer->stop();
    m_progress->hide();
    for (QAction *action : m_fileActions)
        action->setEnabled(true);
}

void TForm1::showJobProgress()
{
    // Work that ends quickly shows nothing; longer work shows how far it has got.
    if (!m_job || m_jobClock.elapsed() < ProgressDelayMs)
        return;
    const auto &progress = m_job->progress();
    const std::uint64_t total = progress.total;
    const std::uint64_t done = std::min(progress.done.load(), total);
    m_progress->setValue(total ? int(done * 1000 / total) : 0);
    m_progress->show();
    JobPanel->setFullText(m_jobWhat + QStringLiteral("..."));
}

void TForm1::leaveRecordingView()
{
    m_showingRecording = false;
}

void TForm1::saveLogAs(const QString &path)
{
    auto lines = std::make_shared<const hexframe::TrafficLog>(ListBox1->lines().snapshot());
    const std::string output = path.toStdString();
    const QString name = QFileInfo(path).fileName();
    const std::size_t count = lines->size();
    startJob(
        QStringLiteral("Saving %1").arg(name),
        [lines, output](hexframe::FileJob::Progress &progress) {
            progress.total = lines->size();
            hexframe::ExportWriter writer(output, hexframe::ExportFormatFor(output));
            std::vector<std::uint8_t> bytes;
            for (std::size_t row = 0; row < lines->size(); ++row) {
                if ((row & 0x3FFF) == 0)
                    progress.done = row;
                lines->payload(row, bytes);
                writer.write(lines->kind(row), lines->time(row), bytes);
            }
            writer.finish();
            progress.done = lines->size();
        },
        false,
        [this, name, count] {
            JobPanel->setFullText(QStringLiteral("Saved %1 lines to %2").arg(count).arg(name));
        });
}

namespace {
// A recording read into a log, with what the window derives from its lines.
struct LoadedRecording
{
    hexframe::TrafficLog lines;
    hexframe::FrameScanner scanner;
    hexframe::ReplyTimes replies;
    std::vector<hexframe::ReadProblem> problems;
    // The rows of the log its lines go after, the window's own: those there when it was
    // asked for, or its last screen once that is shown. Lines logged meanwhile follow it.
    std::size_t shownRows = 0;
};

// A file this large shows its last screen first, while the rest is read.
constexpr std::uint64_t TailFirstBytes = std::uint64_t(16) << 20;
// How much of its end is read for that screen.
constexpr std::uint64_t TailBytes = std::uint64_t(64) << 10;

QString ProblemsText(const std::vector<hexframe::ReadProblem> &problems)
{
    if (problems.empty())
        return {};
    return QStringLiteral(", %1 damaged record(s) skipped (the first at byte %2: %3)")
        .arg(problems.size())
        .arg(problems.front().offset)
        .arg(QString::fromStdString(problems.front().what));
}

// The frame mark of a received record, from the scanner that has seen the lines before it.
hexframe::FrameMark MarkOf(const hexframe::Record &record, hexframe::FrameScanner &scanner)
{
    hexframe::FrameMark mark;
    mark.held = scanner.held();
    scanner.feed(record.bytes.data(), record.bytes.size(), [&](const std::uint8_t *, bool ok) {
        ++mark.frames;
        mark.failed = mark.failed || !ok;
    });
    return mark;
}
} // namespace

void TForm1::openRecording(const QString &path)
{
    if (m_job)
        throw std::runtime_error("Wait for " + m_jobWhat.toStdString() + " to end first");
    // The log shows the file, and nothing of a live session joins it: the port is closed as
    // Close closes it.
    btnCloseClick();
    m_showingRecording = true;
    const std::string input = path.toStdString();
    const QString name = QFileInfo(path).fileName();
    const bool check = m_frameCheck;
    const std::optional<std::uint8_t> header = frameHeader();
    auto loaded = std::make_shared<LoadedRecording>();
    loaded->shownRows = std::size_t(ListBox1->count());
    const std::uint64_t job = ++m_jobNumber;
    startJob(
        QStringLiteral("Opening %1").arg(name),
        [this, job, loaded, input, check, header](hexframe::FileJob::Progress &progress) {
            hexframe::RecordingReader reader(input);
            progress.total = reader.size();
            const auto file = std::make_shared<const hexframe::RecordFile>(
                input, reader.header().start, reader.header().version, true);
            hexframe::Record record;
            if (reader.size() >= TailFirstBytes) {
                // The last screen at once: the records from near the end, found by their
                // checks, their frame marks counted from there.
                hexframe::RecordingReader tailReader(input);
                tailReader.seek(reader.size() - TailBytes);
                hexframe::FrameScanner scanner(header);
                auto tail = std::make_shared<hexframe::TrafficLog>();
                while (tailReader.next(record)) {
                    const hexframe::FrameMark mark =
                        check && record.kind == hexframe::LineKind::Received
                            ? MarkOf(record, scanner)
                            : hexframe::FrameMark{};
                    tail->appendLine(record.kind, record.time, record.bytes.data(),
                                     record.bytes.size(), mark);
                }
                QMetaObject::invokeMethod(
                    this,
                    [this, job, loaded, tail] {
                        // Only for the file still being opened: one cancelled since shows
                        // nothing.
                        if (!m_job || !m_jobLoads || job != m_jobNumber)
                            return;
                        loaded->shownRows = tail->size();
                        ListBox1->setLines(std::move(*tail));
                        ListBox1->showEnd();
                    },
                    Qt::QueuedConnection);
            }
            loaded->scanner = hexframe::FrameScanner(header);
            loaded->lines.readBackFrom(file);
            for (std::uint64_t n = 1; reader.next(record); ++n) {
                hexframe::FrameMark mark;
                if (record.kind == hexframe::LineKind::Send) {
                    loaded->replies.sent(record.time);
                } else if (record.kind == hexframe::LineKind::Received) {
                    loaded->replies.received(record.time);
                    if (check)
                        mark = MarkOf(record, loaded->scanner);
                }
                loaded->lines.appendRecorded(record.kind, record.time, record.bytes.data(),
                                             record.bytes.size(), mark, reader.recordOffset(),
                                             reader.position());
                if ((n & 0x3FFF) == 0) {
                    progress.done = reader.position();
                    if (progress.cancelled())
                        return;
                }
            }
            loaded->problems = reader.problems();
            progress.done = progress.total.load();
        },
        true,
        [this, loaded, name, check, header] {
            // Lines logged while the file was read follow it.
            const std::size_t lines = loaded->lines.size();
            const hexframe::TrafficLog &now = ListBox1->lines();
            const std::size_t from = loaded->shownRows;
            std::vector<std::uint8_t> bytes;
            for (std::size_t row = from; row < now.size(); ++row) {
                now.payload(row, bytes);
                loaded->lines.appendLine(now.kind(row), now.time(row), bytes.data(), bytes.size(),
                                         now.frameMark(row));
            }
            // Shown at its end, as a log is: the last screen (a large file's came first).
            ListBox1->setLines(std::move(loaded->lines));
            ListBox1->showEnd();
            m_headerFrom.assign(1, {0, header});
            if (check == m_frameCheck && header == frameHeader()) {
                m_scanner = loaded->scanner;
                showFrameCounts();
            } else {
                // The frame check changed while the file was read: it counts afresh from here.
                m_headerFrom.emplace_back(ListBox1->count(), frameHeader());
                resetFrameCheck();
            }
            m_replies = loaded->replies;
            showReplyTimes();
            JobPanel->setFullText(QStringLiteral("%1: %2 lines%3")
                                      .arg(name)
                                      .arg(lines)
                                      .arg(ProblemsText(loaded->problems)));
        });
}

void TForm1::exportRecording(const QString &recording, const QString &output)
{
    const std::string input = recording.toStdString();
    const std::string out = output.toStdString();
    const QString name = QFileInfo(output).fileName();
    auto problems = std::make_shared<std::vector<hexframe::ReadProblem>>();
    startJob(
        QStringLiteral("Exporting to %1").arg(name),
        [input, out, problems](hexframe::FileJob::Progress &progress) {
            *problems =
                hexframe::ExportRecording(input, out, hexframe::ExportFormatFor(out),
                                          [&progress](std::uint64_t done, std::uint64_t total) {
                                              progress.total = total;
                                              progress.done = done;
                                              return !progress.cancelled();
                                          });
        },
        false,
        [this, name, problems] {
            JobPanel->setFullText(
                QStringLiteral("Exported to %1%2").arg(name, ProblemsText(*problems)));
        });
}

// ---- timestamps -----------------------------------------------------------------------------

QString TForm1::ReplyPanelText(const hexframe::ReplyTimes &replies)
{
    if (replies.count() == 0)
        return {};
    const auto ms = [](hexframe::Micros us) {
        return QString::number(double(us) / 1000.0, 'f', 3);
    };
    return QStringLiteral("reply %1 ms (median %2, max %3)")
        .arg(ms(replies.last()), ms(replies.median()), ms(replies.max()));
}

void TForm1::resetReplyTimes()
{
    m_replies.reset();
    showReplyTimes();
}

void TForm1::showReplyTimes()
{
    m_replyPanelTimer->stop();
    ReplyPanel->setFullText(ReplyPanelText(m_replies));
}

void TForm1::setLineSettings(const hexframe::LineSettings &settings)
{
    if (m_settings) {
        m_settings->setValue(ParityKey, hexframe::ParityName(settings.parity));
        m_settings->setValue(DataBitsKey, settings.dataBits);
        m_settings->setValue(StopBitsKey, hexframe::StopBitsNumber(settings.stopTenths));
        m_settings->setValue(FlowKey, hexframe::FlowName(settings.handshaking));
    }
    m_link->setLineSettings(settings);
}

const hexframe::LineSettings &TForm1::lineSettings() const
{
    return m_link->lineSettings();
}

void TForm1::setReconnect(bool on)
{
    if (m_settings)
        m_settings->setValue(ReconnectKey, on);
    m_reconnectAction->setChecked(on);
    if (!on && m_waitingFor) {
        stopWaiting();
        showPortStatus();
    }
}

void TForm1::startWaiting()
{
    // The same port, path and rate as the session had; tried again whenever the devices
    // change (the path's folder is watched, so a link outside /dev counts too).
    Waiting waiting{m_openedPort, m_link->BaudRate(), m_devices->path(m_openedPort), nullptr};
    waiting.watcher = new hexframe::DeviceWatcher("/", this);
    waiting.watcher->watchFor(waiting.path);
    connect(waiting.watcher, &hexframe::DeviceWatcher::changed, this,
            [this] { DefaultHandler::run([this] { tryReconnect(); }); });
    stopWaiting();
    m_waitingFor = std::move(waiting);
    // It may be back already.
    QTimer::singleShot(0, m_waitingFor->watcher,
                       [this] { DefaultHandler::run([this] { tryReconnect(); }); });
}

void TForm1::stopWaiting()
{
    if (!m_waitingFor)
        return;
    m_waitingFor->watcher->deleteLater();
    m_waitingFor.reset();
}

void TForm1::tryReconnect()
{
    if (!m_waitingFor || m_link->PortOpened() || ::access(m_waitingFor->path.c_str(), F_OK) != 0)
        return;
    // The path must still name the same COMn: the operator may have chosen another device.
    if (m_devices->path(m_waitingFor->port) != m_waitingFor->path)
        return;
    bool opened = false;
    m_reconnecting = true;
    try {
        opened = m_link->OpenPort(std::uint8_t(m_waitingFor->port), m_waitingFor->baud);
    } catch (...) {
        // Settings the control refuses now it refused before: go on waiting.
    }
    m_reconnecting = false;
    if (!opened)
        return;
    stopWaiting();
    btnSend->setEnabled(true);
    if (!Timer1->isEnabled())
        Button1->setEnabled(true);
    AddLog(QStringLiteral("<Message> reconnected"));
    showPortStatus();
}

void TForm1::setDevice(int port, const QString &path)
{
    if (m_settings) {
        if (path.isEmpty())
            m_settings->remove(DeviceKey(port));
        else
            m_settings->setValue(DeviceKey(port), path);
    }
    m_devices->choose(port, path.toStdString());
    showPortStatus();
}

void TForm1::chooseDevices()
{
    hexframe::DevicesDialog dialog(m_deviceRoot, *m_devices, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto choices = dialog.choices();
    for (int port = 1; port <= hexframe::DevicesDialog::Ports; ++port)
        setDevice(port, choices[std::size_t(port - 1)]);
}

void TForm1::chooseLineSettings()
{
    hexframe::LineSettingsDialog dialog(lineSettings(), this);
    if (dialog.exec() == QDialog::Accepted)
        setLineSettings(dialog.settings());
}

void TForm1::setTimestamps(bool on)
{
    if (m_settings)
        m_settings->setValue(TimestampsKey, on);
    m_timestampsAction->setChecked(on);
    ListBox1->setTimestampsShown(on);
}

void TForm1::setFollowNewLines(bool on)
{
    if (m_settings)
        m_settings->setValue(FollowKey, on);
    m_followAction->setChecked(on);
    ListBox1->setFollowNewLines(on);
}

void TForm1::setLogFillsWindow(bool on)
{
    if (m_settings)
        m_settings->setValue(FillsKey, on);
    m_logFillsAction->setChecked(on);
    m_logFills = on;
    layOutLog();
}

void TForm1::layOutLog()
{
    // The log keeps to the client area's bottom edge across the full width; filling the
    // window, it also keeps its top edge where the described window has it.
    const int bottom = m_client->height() - StatusHeight;
    const int top = m_logFills ? std::min(LogTop, bottom - LogHeight) : bottom - LogHeight;
    ListBox1->setGeometry(0, top, width(), bottom - top);
}

void TForm1::portStateChanged(const hexframe::PortState &state)
{
    using Change = hexframe::PortState::Change;
    // A port closed by Close, or before a reopen, takes Send with it; one that Open COM could
    // not open leaves nothing to send on, even when the attempt ended in an error box. A
    // failed write or reset leaves the buttons as they are.
    if (state.change == Change::Opened)
        markSession(hexframe::SessionMark::Opened);
    else if (!state.opened)
        markSession(hexframe::SessionMark::Closed);
    if (m_reconnecting) {
        // An attempt to reopen a device that went away: a failure leaves everything as the
        // failed write left it, and the status still says what is awaited.
        showModemLines();
        return;
    }
    if (state.change == Change::Closed || state.change == Change::OpenFailed)
        btnSend->setEnabled(false);
    if (state.change == Change::OpenFailed)
        Button1->setEnabled(false);
    if (state.change == Change::WriteFailed && m_reconnectAction->isChecked() && m_openedPort)
        startWaiting();
    showPortStatus();
    showModemLines();
}

bool TForm1::dtrChecked() const
{
    return cbDTR->isChecked();
}

bool TForm1::rtsChecked() const
{
    return cbRTS->isChecked();
}

void TForm1::unhandledError(const QString &message)
{
    DefaultHandler::showException(message);
}

// ---- sending -------------------------------------------------------------------------------

void TForm1::btnSendClick()
{
    StatusPanels[0]->setText(QStringLiteral("波特率:") + QString::number(BaudRate()));
    m_link->WritePort(m_frame.SendBuf.data(), std::uint16_t(hexframe::FrameLength));

    // The field is built in one go: the same text as byte by byte, without 26 relayouts.
    QString text(qsizetype(HexBytesLength(FrameLength, HexSpacing::After)), Qt::Uninitialized);
    WriteHexBytes(m_frame.SendBuf, HexSpacing::After, text.data());
    EditSend->setText(text);

    const hexframe::Micros time = m_link->sentAt();
    logSend(time, m_frame.SendBuf);
    m_replies.sent(time);
}

void TForm1::logSend(hexframe::Micros time, const hexframe::SendFrame::Bytes &frame)
{
    ListBox1->appendSend(time, frame.data(), frame.size());
    ListBox1->setItemIndex(ListBox1->count() - 1);
}

void TForm1::Button1Click()
{
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    clearLog();
    // A negative interval is taken as its unsigned twin: -1 is 4294967295 ms.
    const auto interval = std::uint32_t(hexframe::StrToInt(View(Edit26->text())));
    Timer1->setInterval(interval);
    Timer1->setEnabled(true);
}

void TForm1::Button2Click()
{
    Timer1->setEnabled(false);
    Button2->setEnabled(false);
    Button1->setEnabled(true);
}
