#include "app/StatusPanels.h"

#include "app/DefinitionText.h"
#include "app/ElidedLabel.h"
#include "app/Placed.h"
#include "serial/DeviceList.h"
#include "session/TrafficSession.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace hexframe {

namespace {
constexpr std::array<const char *, 4> ModemNames = {"CTS", "DSR", "DCD", "RI"};
} // namespace

namespace {

QStatusBar *MadeBar(QWidget *client, QRect place)
{
    return Placed<QStatusBar>(client, "StatusBar1", place);
}

} // namespace

StatusPanels::StatusPanels(QWidget *client, QRect place, const TrafficSession &session)
    : QObject(MadeBar(client, place)), m_session(session),
      m_bar(static_cast<QStatusBar *>(parent()))
{
    QStatusBar *bar = m_bar;
    const int height = place.height();
    // The last panel takes what is left of the bar, as the last panel of a status bar does.
    constexpr std::array<int, 3> panelWidths = {100, 120, 50};
    for (int i = 0; i < 3; ++i) {
        // The device and the port's state can be long (a path, the system's reason): they are
        // cut in the middle to fit, whole in the tooltip.
        auto *panel = i == 0 ? new QLabel(bar) : new ElidedLabel(bar);
        if (i > 0)
            static_cast<ElidedLabel *>(panel)->setElideMode(Qt::ElideMiddle);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i < 2)
            panel->setFixedWidth(panelWidths[i]);
        else
            panel->setMinimumWidth(panelWidths[i]);
        bar->addWidget(panel, i < 2 ? 0 : 1);
        m_described[i] = panel;
    }
    // A screen reader reads a panel as it is shown: a label without an accessible name of its
    // own is named by its text and announces each new text. What the panel is goes in the
    // description.
    // The counts keep the width of their text, as the described panels keep theirs, and the
    // panels after them take what is left; on a bar without room for it (counts of five digits
    // beside the modem lines) they take what there is rather than lie under the next panel:
    // shown without the word "frames", then cut, whole for a screen reader.
    m_frames = new ElidedLabel(bar);
    m_frames->setObjectName(QStringLiteral("FramePanel"));
    m_frames->setAccessibleDescription(QStringLiteral("Frame check"));
    m_frames->setFixedHeight(height - 4);
    bar->addPermanentWidget(m_frames);
    m_replies = new ElidedLabel(bar);
    m_replies->setObjectName(QStringLiteral("ReplyPanel"));
    m_replies->setAccessibleDescription(QStringLiteral("Reply time"));
    m_replies->setHiddenWhenEmpty(true);
    bar->addPermanentWidget(m_replies);
    // The modem lines while a port is open: a label each, read as "CTS on" by a screen reader.
    for (std::size_t i = 0; i < ModemNames.size(); ++i) {
        auto *line = new QLabel(bar);
        line->setObjectName(QStringLiteral("Modem") + QLatin1String(ModemNames[i]));
        QFont small = line->font();
        small.setPixelSize(11);
        line->setFont(small);
        line->hide();
        bar->addPermanentWidget(line);
        m_modem[i] = line;
    }
    m_record = new ElidedLabel(bar);
    m_record->setObjectName(QStringLiteral("RecordPanel"));
    m_record->setAccessibleDescription(QStringLiteral("Recording"));
    m_record->setHiddenWhenEmpty(true);
    bar->addPermanentWidget(m_record);
    m_job = new ElidedLabel(bar);
    m_job->setObjectName(QStringLiteral("JobPanel"));
    m_job->setAccessibleDescription(QStringLiteral("File"));
    m_job->setHiddenWhenEmpty(true);
    bar->addPermanentWidget(m_job);
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName(QStringLiteral("JobProgress"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setRange(0, 1000);
    m_progress->setFixedSize(120, height - 4);
    m_progress->setTextVisible(false);
    m_progress->hide();
    bar->addPermanentWidget(m_progress);

    m_framesTimer = new QTimer(this);
    m_framesTimer->setSingleShot(true);
    m_framesTimer->setInterval(IntervalMs);
    connect(m_framesTimer, &QTimer::timeout, this, [this] { showFrameCounts(); });
    bar->installEventFilter(this);
    m_repliesTimer = new QTimer(this);
    m_repliesTimer->setSingleShot(true);
    m_repliesTimer->setInterval(IntervalMs);
    connect(m_repliesTimer, &QTimer::timeout, this, [this] { showReplyTimes(); });
}

void StatusPanels::showBaudRate(std::int32_t baud)
{
    m_described[0]->setText(QStringLiteral("波特率:") + QString::number(baud));
}

void StatusPanels::showPort(int port)
{
    auto *device = static_cast<ElidedLabel *>(m_described[1]);
    if (port == 0) {
        device->setFullText({});
    } else {
        // An adapter's stable name reads better by its maker, product and serial number; any
        // other path is cut in the middle where it does not fit. The tooltip has it whole.
        const std::string path = m_session.devices().path(port);
        const bool stable = path.find("/serial/by-id/") != std::string::npos;
        const QString shown = QString::fromStdString(stable ? ReadableDeviceName(path) : path);
        device->setText(QStringLiteral("COM%1: %2").arg(port).arg(shown));
        device->setToolTip(QStringLiteral("COM%1: %2").arg(port).arg(QString::fromStdString(path)));
    }

    using Change = PortState::Change;
    const PortState &state = m_session.portState();
    QString text;
    switch (state.change) {
    case Change::None: break;
    case Change::Opened: text = QStringLiteral("Open"); break;
    case Change::Connecting: text = QStringLiteral("Connecting to ") + state.reason; break;
    case Change::Closed: text = QStringLiteral("Closed"); break;
    case Change::HungUp: text = QStringLiteral("Gone: ") + state.reason; break;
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
    if (const std::optional<std::string> awaited = m_session.awaitedDevice())
        text = QStringLiteral("Waiting for ") + QString::fromStdString(*awaited);
    static_cast<ElidedLabel *>(m_described[2])->setFullText(text);
}

void StatusPanels::showModemLines(bool open, const std::optional<ModemLines> &lines)
{
    const std::array<bool, 4> on =
        lines ? std::array<bool, 4>{lines->cts, lines->dsr, lines->dcd, lines->ri}
              : std::array<bool, 4>{};
    for (std::size_t i = 0; i < m_modem.size(); ++i) {
        QLabel *line = m_modem[i];
        line->setVisible(open);
        const QString name = QLatin1String(ModemNames[i]);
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

QString StatusPanels::FrameCountsText(const FrameCounts &c)
{
    return QStringLiteral("frames: %1 ok, %2 bad, %3 skipped").arg(c.ok).arg(c.bad).arg(c.skipped);
}

void StatusPanels::showDefinition()
{
    const FrameDefinition &definition = *m_session.definition();
    const QString title = DefinitionTitle(definition);
    // The default frame is what the panel has always counted; any other is named.
    m_frames->setAccessibleDescription(m_session.chosenDefinition()
                                           ? QStringLiteral("Frame check: ") + title
                                           : QStringLiteral("Frame check"));
    m_frames->setToolTip(
        (QStringList{QStringLiteral("Frames by ") + title} + DefinitionSummary(definition))
            .join(QLatin1Char('\n')));
}

void StatusPanels::setFrameCountsShown(bool shown)
{
    m_frames->setVisible(shown);
}

void StatusPanels::showFrameCounts()
{
    m_framesTimer->stop();
    // At most every IntervalMs while frames come: the bar is laid out again only as often.
    const QString text = FrameCountsText(m_session.frameCounts());
    if (text == m_frames->text())
        return;
    m_frames->setText(text);
    static_cast<ElidedLabel *>(m_frames)->setShortText(
        text.mid(text.indexOf(QLatin1Char(' ')) + 1));
}

bool StatusPanels::eventFilter(QObject *watched, QEvent *event)
{
    // Before the bar lays out its panels again (a panel shown, hidden or of another size) and
    // as it changes its width.
    if (watched == m_bar &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        fitFrameCounts();
    return QObject::eventFilter(watched, event);
}

void StatusPanels::fitFrameCounts()
{
    const QLayout *layout = m_bar->layout();
    if (!layout || m_frames->isHidden())
        return;
    const int others = layout->minimumSize().width() - m_frames->minimumWidth();
    const int least = std::clamp(m_bar->width() - others, 0, m_frames->sizeHint().width());
    if (least != m_frames->minimumWidth())
        m_frames->setMinimumWidth(least);
}

void StatusPanels::framesCounted()
{
    if (!m_framesTimer->isActive())
        m_framesTimer->start();
}

QString StatusPanels::ReplyTimesText(const ReplyTimes &replies)
{
    if (replies.count() == 0)
        return {};
    const auto ms = [](Micros us) { return QString::number(double(us) / 1000.0, 'f', 3); };
    return QStringLiteral("reply %1 ms (median %2, max %3)")
        .arg(ms(replies.last()), ms(replies.median()), ms(replies.max()));
}

void StatusPanels::showReplyTimes()
{
    m_repliesTimer->stop();
    m_replies->setFullText(ReplyTimesText(m_session.replyTimes()));
}

void StatusPanels::replyTimed()
{
    if (!m_repliesTimer->isActive())
        m_repliesTimer->start();
}

void StatusPanels::showRecordingStopped(const QString &message)
{
    m_record->setFullText(QStringLiteral("Not recording"));
    m_record->setToolTip(message);
    m_record->setAccessibleDescription(QStringLiteral("Recording stopped: ") + message);
}

void StatusPanels::showJob(const QString &text)
{
    m_job->setFullText(text);
}

void StatusPanels::showJobProgress(std::optional<int> thousandths)
{
    if (!thousandths) {
        m_progress->hide();
        return;
    }
    m_progress->setValue(*thousandths);
    m_progress->show();
}

} // namespace hexframe
