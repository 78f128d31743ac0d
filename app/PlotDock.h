#pragma once
// View > Plot: the fields of the received frames against time, in a dock along the window's
// bottom. The window grows by the dock's height when it shows, so that the client area keeps
// its place and size (beside the send list's dock, which keeps to the room above it).
//
// It plots what the session's frame check finds: every good frame, from Open COM on, or a
// recording opened in the window, all of it (replace()). Its model (log/PlotModel.h) collects
// whether the dock shows or not, and whatever is ticked; the chart is PlotView. The list
// beside the chart ticks the fields and shows each one's newest value as text, a few times a
// second, for a screen reader as for the eye. File > Export Plot… writes the chart as PNG or
// SVG (exportChart) or its fields as CSV (in the window's file jobs).

#include "app/DockRoom.h"
#include "app/PlotView.h"
#include "log/PlotModel.h"

#include <QDockWidget>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace hexframe {

class SendListDock;
class TrafficSession;

class PlotDock : public QDockWidget
{
    Q_OBJECT
public:
    static constexpr int Height = 300;
    // How often the newest values are written out as text.
    static constexpr int ValuesIntervalMs = 250;

    // Hidden until shown; `window` is the window it docks in. Takes the session's frames.
    PlotDock(TrafficSession &session, QWidget *window);
    ~PlotDock() override;

    // The send list keeps above it.
    void attach(SendListDock *sendList);

    void setPlotShown(bool on);
    bool plotShown() const { return m_shown; }

    // Afresh from `start` (Open COM).
    void restart(Micros start);
    // The plot of a recording, made off the window's thread, in place of what was plotted.
    void replace(PlotModel model);
    const PlotModel &model() const { return m_model; }
    PlotView *view() const { return m_view; }
    QListWidget *fieldList() const { return m_fields; }

    // The fields not to plot, by name (a setting): those of these names are unticked as they
    // appear.
    void setUnticked(const QStringList &names);
    QStringList unticked() const;
    void setTicked(std::size_t field, bool on);
    // The names of the ticked fields, in the model's order.
    std::vector<std::string> tickedNames() const;

    // The chart into an image file (PlotView::exportTo).
    void exportChart(const QString &path, QSize size = {}) const;

signals:
    void shownChanged(bool shown);
    void untickedChanged(const QStringList &names);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void frameAdded();
    // The list's rows follow the model's fields (new ones, ticks, units).
    void syncFields();
    void showValues();
    void fitFieldList();
    void placeIn(QSize windowSize);

    TrafficSession &m_session;
    QWidget *m_window;
    SendListDock *m_sendList = nullptr;
    PlotModel m_model;
    PlotView *m_view = nullptr;
    QListWidget *m_fields = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_readout = nullptr;
    QLabel *m_note = nullptr;
    QTimer m_values;
    QSet<QString> m_unticked;
    bool m_shown = false;
    WindowGrowth m_growth; // what the window grew by as the plot showed
    bool m_syncing = false;
};

} // namespace hexframe
