/*
 * Puts a live chart, a list of tickable fields and its buttons into a dock, and keeps them in step
 * with one PlotModel held here. Frames arrive through the session's frame sink and go into the
 * model even while the dock is hidden; the view is told of each one, and a timer paces the list's
 * texts. Ticks are remembered by field name, and syncFields() carries them into the model and the
 * rows. Showing and hiding go through setPlotShown(), which keeps visibility, the window's growth
 * and the send list's room together.
 */
#include "app/PlotDock.h"

#include "app/DockRoom.h"
#include "app/Named.h"
#include "app/PlotView.h"
#include "app/SendListDock.h"
#include "session/TrafficSession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <stdexcept>

namespace hexframe {

namespace {
// A row's text, with 7 significant digits and the unit only where there is one: a field u1 in V
// whose last value is 21.5 gives "u1: 21.5 V".
QString FieldLabel(const PlotModel::Field &field)
{
    const QString name = QString::fromStdString(field.name);
    const std::optional<PlotSeries::Point> last = field.series.last();
    if (!last)
        return QStringLiteral("%1: no value yet").arg(name);
    QString text = QStringLiteral("%1: %2").arg(name, QString::number(last->value, 'g', 7));
    if (!field.unit.empty())
        text += QLatin1Char(' ') + QString::fromStdString(field.unit);
    return text;
}
} // namespace

PlotDock::PlotDock(TrafficSession &session, QWidget *window)
    : QDockWidget(tr("Plot"), window), m_session(session), m_window(window), m_growth(*window)
{
    setObjectName(QStringLiteral("plotDock"));
    setAccessibleName(tr("Plot"));
    setFont(QApplication::font());
    setFeatures(QDockWidget::DockWidgetClosable);
    // The close button is Qt's own child, found by the name Qt gives it; where a style or version
    // has none, the dock goes without this label.
    if (auto *close = findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_closebutton")))
        close->setAccessibleName(tr("Close the plot"));

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("plotBody"));
    m_pause = new QPushButton(tr("&Pause"), body);
    m_pause->setObjectName(QStringLiteral("plotPause"));
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("Hold the chart where it is; the values go on being collected"));
    m_reset = new QPushButton(tr("&Reset View"), body);
    m_reset->setObjectName(QStringLiteral("plotReset"));
    m_reset->setToolTip(tr("Follow the newest values again (Home, or a double click)"));
    m_readout = Shown(new QLabel(body), "plotReadout", tr("Value under the pointer"));
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_note = Shown(new QLabel(body), "plotNote", tr("Note"));

    // The view reads this same m_model for as long as it lives, so the model is changed in place
    // and not swapped for another object.
    m_view = new PlotView(m_model, body);
    m_fields = new QListWidget(body);
    m_fields->setObjectName(QStringLiteral("plotFields"));
    m_fields->setAccessibleName(tr("Plotted fields"));
    m_fields->setAccessibleDescription(
        tr("Each field of the frames, ticked to plot it, with its newest value"));
    auto *split = new QSplitter(Qt::Horizontal, body);
    split->addWidget(m_view);
    split->addWidget(m_fields);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_reset);
    buttons->addWidget(m_readout, 1);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addLayout(buttons);
    layout->addWidget(m_note);
    layout->addWidget(split, 1);
    setWidget(InScrollArea(body, this));

    connect(m_pause, &QPushButton::toggled, this, [this](bool on) { m_view->setPaused(on); });
    connect(m_reset, &QPushButton::clicked, this, [this] { m_view->resetView(); });
    connect(m_view, &PlotView::readout, m_readout,
            [this](const QString &text) { ShowText(m_readout, text); });
    // The view can leave its pause by itself, as modelReset() does, so the button follows it. The
    // blocker keeps that from coming back through toggled as if the user had pressed it.
    connect(m_view, &PlotView::viewChanged, this, [this] {
        const QSignalBlocker quiet(m_pause);
        m_pause->setChecked(m_view->paused());
    });
    // Qt sends itemChanged for a new text or tooltip as well as for a tick. Without the m_syncing
    // test, each value written to a row would run setTicked() and announce a change of the
    // setting.
    connect(m_fields, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_syncing)
            return;
        setTicked(std::size_t(m_fields->row(item)), item->checkState() == Qt::Checked);
    });
    m_values.setSingleShot(true);
    m_values.setInterval(ValuesIntervalMs);
    connect(&m_values, &QTimer::timeout, this, [this] { showValues(); });

    session.setFrameSink([this](Micros time, std::span<const std::uint8_t> frame,
                                const DefinitionPtr &definition, int kind) {
        // A frame can bring fields the model did not have yet. Comparing the count keeps the full
        // syncFields() for those frames; the others need only the cheap frameAdded().
        const std::size_t fields = m_model.fields().size();
        m_model.addFrame(time, frame, definition, kind);
        if (m_model.fields().size() != fields)
            syncFields();
        frameAdded();
    });
    connect(&session, &TrafficSession::definitionChanged, this, [this] {
        m_model.setDefinition(m_session.definition());
        syncFields();
    });
    m_model.restart(Now());
    m_model.setDefinition(m_session.definition());
    syncFields();
    hide();
}

PlotDock::~PlotDock()
{
    // The sink's lambda holds `this`, so it has to be gone before the model and the list are.
    m_session.setFrameSink({});
}

void PlotDock::attach(SendListDock *sendList)
{
    m_sendList = sendList;
    // Resizes of the window reach eventFilter(), which places the dock afresh each time.
    m_window->installEventFilter(this);
}

void PlotDock::setPlotShown(bool on)
{
    if (on == m_shown)
        return;
    // Set before anything below can resize the window: placeIn() does nothing while this is false.
    m_shown = on;
    setVisible(on);
    if (m_sendList)
        m_sendList->setRoomBelow(on ? Height : 0);
    m_growth.growBy(on ? QSize(0, Height) : QSize(0, 0));
    if (on) {
        // While the dock was hidden frameAdded() started no timer, so the rows may hold old
        // values; this writes the current ones.
        syncFields();
        m_view->update();
    }
    emit shownChanged(on);
}

void PlotDock::placeIn(QSize size)
{
    if (!m_shown)
        return;
    // The send list knows the client area and its own room: the plot gets what is left below.
    const int height = m_sendList ? m_sendList->roomIn(size).plot : Height;
    // Full width, against the bottom: a client area 700 high with a plot of 300 puts the top at
    // 400. Where the area is lower than the plot, the top stays at 0 and the lower part runs out
    // of sight.
    setGeometry(0, std::max(0, size.height() - height), size.width(), height);
}

bool PlotDock::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        placeIn(static_cast<QResizeEvent *>(event)->size());
    return QDockWidget::eventFilter(watched, event);
}

void PlotDock::closeEvent(QCloseEvent *event)
{
    // Refusing the event leaves the hiding to setPlotShown(), so that m_shown, the window's size
    // and the send list's room change with it and shownChanged is sent.
    event->ignore();
    setPlotShown(false);
}

void PlotDock::restart(Micros start)
{
    // The user's ticks outlast a restart, since m_unticked is left alone and syncFields() applies
    // it to whatever fields there are now.
    m_model.restart(start);
    m_model.setDefinition(m_session.definition());
    syncFields();
    m_view->modelReset();
}

void PlotDock::replace(PlotModel model)
{
    m_model = std::move(model);
    // A recording that gave no fields falls back on the definition in force.
    if (m_model.fields().empty())
        m_model.setDefinition(m_session.definition());
    syncFields();
    m_view->modelReset();
}

void PlotDock::frameAdded()
{
    m_view->modelGrew();
    // A running timer is left to run out: starting it anew with each frame would put the texts off
    // for as long as frames came faster than the interval.
    if (!m_values.isActive() && isVisible())
        m_values.start();
}

void PlotDock::syncFields()
{
    const std::vector<PlotModel::Field> &fields = m_model.fields();
    // The ticks as the names say, for fields new to the model.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool ticked = !m_unticked.contains(QString::fromStdString(fields[i].name));
        if (fields[i].ticked != ticked)
            m_model.setTicked(i, ticked);
    }
    // From here to the reset below, row changes are ours and the itemChanged handler lets them
    // pass.
    m_syncing = true;
    // Row i stands for field i, so surplus rows go from the end. takeItem() hands the item over to
    // the caller, hence the delete.
    while (m_fields->count() > int(fields.size()))
        delete m_fields->takeItem(m_fields->count() - 1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        QListWidgetItem *item = m_fields->item(int(i));
        if (!item) {
            item = new QListWidgetItem(m_fields);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            QPixmap swatch(12, 12);
            // Filled once, when the row is made: the colour depends on the index alone, so it
            // stays right when another field takes the row.
            swatch.fill(PlotView::ColourOf(i));
            item->setIcon(QIcon(swatch));
        }
        item->setCheckState(fields[i].ticked ? Qt::Checked : Qt::Unchecked);
        const QString text = FieldLabel(fields[i]);
        item->setText(text);
        item->setToolTip(text);
    }
    m_syncing = false;
    fitFieldList();
    if (fields.empty())
        ShowText(m_note, tr("The frame definition in force has no fields to plot: choose one "
                            "that has (View > Frame Definition…)."));
    else if (!m_session.frameCheck())
        ShowText(m_note, tr("The frame check is off (View > Frame Check): no frames are found, "
                            "so nothing is plotted."));
    // With neither reason in force the label keeps its last text but is hidden, so the text does
    // not need clearing.
    m_note->setVisible(fields.empty() || !m_session.frameCheck());
    m_view->fieldsChanged();
}

void PlotDock::showValues()
{
    const std::vector<PlotModel::Field> &fields = m_model.fields();
    m_syncing = true;
    for (std::size_t i = 0; i < fields.size() && int(i) < m_fields->count(); ++i) {
        const QString text = FieldLabel(fields[i]);
        QListWidgetItem *item = m_fields->item(int(i));
        // An unchanged row is left alone, which spares a repaint and a signal for each field that
        // stands still.
        if (item->text() != text) {
            item->setText(text);
            item->setToolTip(text);
        }
    }
    m_syncing = false;
    fitFieldList();
}

void PlotDock::fitFieldList()
{
    // As wide as its widest row, name, value and unit, so that none is cut; it only grows, so
    // that it does not jump as the values change. Where the dock is too narrow even so, the
    // tooltip has the row whole.
    const QScrollBar *bar = m_fields->verticalScrollBar();
    // With a widest row of 150 px, a frame of 1 and a scroll bar 16 wide, this is 168 while the
    // bar shows and 152 while it does not.
    const int needed = m_fields->sizeHintForColumn(0) + 2 * m_fields->frameWidth() +
                       (bar->isVisible() ? bar->sizeHint().width() : 0);
    if (needed > m_fields->minimumWidth())
        m_fields->setMinimumWidth(needed);
}

void PlotDock::setUnticked(const QStringList &names)
{
    // Names the model does not have yet are kept too, and take effect when such a field appears.
    // No untickedChanged is sent from here, as the caller already has the list.
    m_unticked = QSet<QString>(names.begin(), names.end());
    syncFields();
}

QStringList PlotDock::unticked() const
{
    QStringList names(m_unticked.begin(), m_unticked.end());
    // A QSet has no fixed order; sorting gives the same list for the same names.
    names.sort();
    return names;
}

void PlotDock::setTicked(std::size_t field, bool on)
{
    // This also catches a row of -1, which becomes a huge number as std::size_t.
    if (field >= m_model.fields().size())
        return;
    const QString name = QString::fromStdString(m_model.fields()[field].name);
    if (on)
        m_unticked.remove(name);
    else
        m_unticked.insert(name);
    syncFields();
    emit untickedChanged(unticked());
}

std::vector<std::string> PlotDock::tickedNames() const
{
    std::vector<std::string> names;
    for (const PlotModel::Field &f : m_model.fields())
        if (f.ticked)
            names.push_back(f.name);
    return names;
}

void PlotDock::exportChart(const QString &path, QSize size) const
{
    // Passes on the std::runtime_error that exportTo() throws when the file cannot be written.
    m_view->exportTo(path, size);
}

} // namespace hexframe
