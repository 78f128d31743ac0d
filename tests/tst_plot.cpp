// View > Plot: a device on a pseudo-terminal sends frames whose fields ramp, and the plot's
// model holds exactly those values at the times of the lines they came in; pausing, ticking,
// moving the view, a recording opened, the exports (a PNG's line where it should be, the
// CSV's rows) and the dock's place beside the client area.

#include "app/LogView.h"
#include "app/Main.h"
#include "app/PlotDock.h"
#include "app/PlotView.h"
#include "app/SendListDock.h"
#include "frame/FrameScanner.h"
#include "record/RecordingWriter.h"
#include "support/Accessible.h"
#include "support/Controls.h"
#include "support/Definitions.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

using hexframe::Micros;
using hexframe::PlotDock;
using hexframe::PlotModel;
using hexframe::PlotSeries;
using hexframe::PlotView;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 26 bytes from AA, the sum in the last; `count` in byte 1, `level` (0.5 V a step, signed,
// big-endian) in bytes 2 and 3.
constexpr const char *Definition = R"(version = 1
name = "ramp"
[start]
header = "AA"
[length]
fixed = 26
[checksum]
kind = "sum8"
[[field]]
name = "count"
offset = 1
type = "u8"
[[field]]
name = "level"
offset = 2
type = "i16"
scale = 0.5
unit = "V"
)";

hexframe::DefinitionPtr RampDefinition()
{
    return std::make_shared<const hexframe::FrameDefinition>(
        hexframe::FrameDefinition::Parse(Definition));
}

Bytes Frame(int count, int level)
{
    Bytes f(26, 0);
    f[0] = 0xAA;
    f[1] = std::uint8_t(count);
    f[2] = std::uint8_t(std::uint16_t(level) >> 8);
    f[3] = std::uint8_t(level);
    unsigned sum = 0;
    for (int i = 0; i < 25; ++i)
        sum += f[std::size_t(i)];
    f[25] = std::uint8_t(sum);
    return f;
}

// Frames `from`..`to`-1 of the ramp, `perWrite` to a write (so that lines hold one or more),
// each write once the window has taken the one before (`model` has its frames).
bool SendRamp(Pty &pty, const PlotModel &model, int from, int to, int perWrite)
{
    for (int i = from; i < to;) {
        Bytes chunk;
        for (int k = 0; k < perWrite && i < to; ++k, ++i) {
            const Bytes f = Frame(i, -i);
            chunk.insert(chunk.end(), f.begin(), f.end());
        }
        if (!pty.write(chunk) ||
            !WaitUntil([&] { return model.frames() >= std::uint64_t(i); }, 5000))
            return false;
    }
    return true;
}

std::vector<PlotSeries::Point> AllPoints(const PlotSeries &series)
{
    return series.points(std::numeric_limits<Micros>::min() / 2,
                         std::numeric_limits<Micros>::max() / 2);
}

// What the plot should hold for field `field`: each good frame's value at its line's time,
// from the log's row `from` on, found as the window finds them.
std::vector<PlotSeries::Point> Expected(const hexframe::TrafficLog &log, std::size_t from,
                                        std::size_t field)
{
    const hexframe::DefinitionPtr definition = RampDefinition();
    hexframe::FrameScanner scanner(definition);
    std::vector<PlotSeries::Point> points;
    for (std::size_t row = from; row < log.size(); ++row) {
        if (log.kind(row) != hexframe::LineKind::Received)
            continue;
        const Bytes bytes = log.payload(row);
        scanner.feed(bytes.data(), bytes.size(), [&](std::span<const std::uint8_t> frame, bool ok) {
            if (ok)
                points.push_back(
                    {log.time(row), definition->decode(definition->fields[field], frame).value});
        });
    }
    return points;
}

bool SamePoints(const std::vector<PlotSeries::Point> &a, const std::vector<PlotSeries::Point> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].value != b[i].value)
            return false;
    return true;
}

} // namespace

class TestPlot : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rampPlottedAtItsLinesTimes();
    void pauseKeepsCollecting();
    void untickedFieldStillCollects();
    void wheelDragAndReset();
    void recordingPlottedAllAtOnce();
    void csvOfThePlottedFields();
    void dockKeepsBesideTheClientArea();
    void choicesKeptBetweenRuns();
    void pngHasTheLineWhereItShouldBe();
    void hugeValuesStillPaint();
    void fieldsOfEachKind();
    void fieldListShowsEachTextWhole_data();
    void fieldListShowsEachTextWhole();

private:
    bool openWithRamp(int frames);
    PlotDock &plot() { return *Find<PlotDock>(*m_form, QStringLiteral("plotDock")); }
    // View > Frame Definition...: `text` as a file, chosen and in force.
    bool useDefinition(const char *text);
    const PlotModel &model() { return plot().model(); }
    QAction *action(const char *name) { return m_form->findChild<QAction *>(QLatin1String(name)); }

    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Pty> m_pty;
    QTemporaryDir m_dir;
};

bool TestPlot::useDefinition(const char *text)
{
    // A file of its own each time: one the settings name may still be read from.
    static int files = 0;
    const QString path = m_dir.filePath(QStringLiteral("definition%1.toml").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0)
        return false;
    file.close();
    return ChooseDefinitionFile(*m_form, path);
}

void TestPlot::init()
{
    QVERIFY(m_dir.isValid());
}

void TestPlot::cleanup()
{
    m_form.reset();
    m_pty.reset();
}

bool TestPlot::openWithRamp(int frames)
{
    m_form.reset();
    m_pty.reset();
    m_pty = std::make_unique<Pty>();
    if (!m_pty->valid())
        return false;
    MakeWindow(m_form);
    m_form->show();
    if (!useDefinition(Definition))
        return false;
    action("actionPlot")->trigger();
    if (!PressOpen(*m_form))
        return false;
    return SendRamp(*m_pty, model(), 0, frames, 7) &&
           WaitUntil([&] { return model().frames() == std::uint64_t(frames); }, 5000);
}

void TestPlot::rampPlottedAtItsLinesTimes()
{
    // Lines from before Open COM are not plotted.
    m_form = nullptr;
    QVERIFY(openWithRamp(100));
    const std::vector<PlotModel::Field> &fields = model().fields();
    QCOMPARE(fields.size(), std::size_t(2));
    QCOMPARE(fields[0].name, std::string("count"));
    QCOMPARE(fields[1].unit, std::string("V"));

    const std::vector<PlotSeries::Point> count = AllPoints(fields[0].series);
    QCOMPARE(count.size(), std::size_t(100));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(count[std::size_t(i)].value, double(i));
    QCOMPARE(AllPoints(fields[1].series).back().value, -99 * 0.5);
    // At the times the log shows their lines at, however the reads cut them.
    const hexframe::TrafficLog &log = ListBox1(*m_form).lines();
    QVERIFY(SamePoints(count, Expected(log, 0, 0)));
    QVERIFY(SamePoints(AllPoints(fields[1].series), Expected(log, 0, 1)));
    QVERIFY(count.front().time >= model().start());

    // The newest value of each field as text, and what is plotted in words.
    QTRY_COMPARE(plot().fieldList()->item(0)->text(), QStringLiteral("count: 99"));
    QCOMPARE(plot().fieldList()->item(1)->text(), QStringLiteral("level: -49.5 V"));
    PlotView *view = plot().view();
    QCOMPARE(AccessibleText(view, QAccessible::Name), QStringLiteral("Plot"));
    QVERIFY(AccessibleText(view, QAccessible::Description)
                .startsWith(QStringLiteral("count, level (V) against time")));

    // Open COM again: the plot starts afresh.
    QVERIFY(PressOpen(*m_form));
    QCOMPARE(model().frames(), std::uint64_t(0));
    QVERIFY(AllPoints(model().fields()[0].series).empty());
    QVERIFY(SendRamp(*m_pty, model(), 0, 5, 5));
    QTRY_COMPARE(model().frames(), std::uint64_t(5));
}

void TestPlot::pauseKeepsCollecting()
{
    QVERIFY(openWithRamp(50));
    PlotView *view = plot().view();
    QVERIFY(view->following());
    QCOMPARE(view->span().to, std::max(model().newest(), model().start() + PlotView::DefaultSpan));

    auto *pause = m_form->findChild<QPushButton *>(QStringLiteral("plotPause"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(view->paused());
    const PlotView::Span held = view->span();
    // Past the default span, so that a following view would move; the new frames come later
    // than the newest one so far.
    const Micros before = model().newest();
    QVERIFY(WaitUntil([&] { return hexframe::Now() > before; }, 1000));
    QVERIFY(SendRamp(*m_pty, model(), 50, 100, 10));
    QTRY_COMPARE(model().frames(), std::uint64_t(100));
    QVERIFY(model().newest() > before);
    QCOMPARE(view->span().from, held.from);
    QCOMPARE(view->span().to, held.to);
    const std::vector<PlotSeries::Point> count = AllPoints(model().fields()[0].series);
    QCOMPARE(count.size(), std::size_t(100));
    QCOMPARE(count.back().value, 99.0);

    // Resumed: following the newest again.
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!view->paused());
    QVERIFY(view->following());
    QCOMPARE(view->span().to, std::max(model().newest(), model().start() + PlotView::DefaultSpan));

    // Open COM while paused: the plot starts afresh, following, and the button says so.
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(view->paused());
    QVERIFY(PressOpen(*m_form));
    QVERIFY(!view->paused());
    QVERIFY(!pause->isChecked());
    QVERIFY(view->following());
}

void TestPlot::untickedFieldStillCollects()
{
    QVERIFY(openWithRamp(10));
    QSignalSpy kept(&plot(), &PlotDock::untickedChanged);
    QListWidget *list = plot().fieldList();
    list->item(0)->setCheckState(Qt::Unchecked);
    QVERIFY(!model().fields()[0].ticked);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.front().front().toStringList(), QStringList{QStringLiteral("count")});
    QVERIFY(
        !AccessibleText(plot().view(), QAccessible::Description).contains(QLatin1String("count")));
    QCOMPARE(plot().tickedNames(), std::vector<std::string>{"level"});

    QVERIFY(SendRamp(*m_pty, model(), 10, 30, 4));
    QTRY_COMPARE(model().frames(), std::uint64_t(30));
    list->item(0)->setCheckState(Qt::Checked);
    QVERIFY(model().fields()[0].ticked);
    // What came while it was not ticked is there.
    QCOMPARE(AllPoints(model().fields()[0].series).size(), std::size_t(30));

    // Unticked names hold for a field that appears later (a setting read at start).
    plot().setUnticked({QStringLiteral("level")});
    QVERIFY(!model().fields()[1].ticked);
    QVERIFY(PressOpen(*m_form));
    QVERIFY(model().fields()[0].ticked);
    QVERIFY(!model().fields()[1].ticked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
}

void TestPlot::wheelDragAndReset()
{
    QVERIFY(openWithRamp(20));
    PlotView *view = plot().view();
    const QRect area = PlotView::PlotArea(view->rect());
    const QPoint middle = area.center();

    // The wheel zooms about the pointer: the time there stays there.
    const Micros under = view->timeAt(middle.x());
    QWheelEvent in(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &in);
    QVERIFY(!view->following());
    const PlotView::Span zoomed = view->span();
    QCOMPARE(zoomed.to - zoomed.from, Micros(double(PlotView::DefaultSpan) * 0.8));
    QVERIFY(std::abs(view->timeAt(middle.x()) - under) < (zoomed.to - zoomed.from) / 100);

    // A drag to the right shows earlier times, by as much time as the pointer moved over.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, middle);
    QMouseEvent move(QEvent::MouseMove, QPointF(middle + QPoint(area.width() / 4, 0)),
                     view->mapToGlobal(QPointF(middle + QPoint(area.width() / 4, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, middle + QPoint(area.width() / 4, 0));
    const PlotView::Span dragged = view->span();
    QVERIFY(std::abs((zoomed.to - dragged.to) - (zoomed.to - zoomed.from) / 4) <
            (zoomed.to - zoomed.from) / 50);
    // New frames leave a view scrolled back where it is.
    QVERIFY(SendRamp(*m_pty, model(), 20, 25, 5));
    QTRY_COMPARE(model().frames(), std::uint64_t(25));
    QCOMPARE(view->span().to, dragged.to);

    // Reset View: the newest again, at the default span; the keys do the same as the mouse.
    QTest::mouseClick(m_form->findChild<QPushButton *>(QStringLiteral("plotReset")),
                      Qt::LeftButton);
    QVERIFY(view->following());
    QCOMPARE(view->span().to - view->span().from, PlotView::DefaultSpan);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Left);
    QVERIFY(!view->following());
    QTest::keyClick(view, Qt::Key_Home);
    QVERIFY(view->following());

    // The readout: the values nearest the pointer, with their time; the time alone where
    // there are none.
    const PlotView::Span shown = view->span();
    const PlotSeries::Point last = *model().fields()[0].series.last();
    const int x = area.left() + int(double(last.time - shown.from) * area.width() /
                                    double(shown.to - shown.from));
    const QString readout = view->readoutAt(x);
    QVERIFY2(readout.contains(QRegularExpression(
                 QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{6}: count \\d+, level -?[\\d.]+ V$"))),
             qPrintable(readout));
    QVERIFY(!view->readoutAt(area.right() - 2).contains(QLatin1String("count")));
    QVERIFY(view->readoutAt(area.left() - 5).isEmpty());
}

void TestPlot::recordingPlottedAllAtOnce()
{
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->valid());
    MakeWindow(m_form);
    m_form->useRecordingFolder(m_dir.filePath(QStringLiteral("rec")), std::uint64_t(1) << 30);
    m_form->show();
    QVERIFY(useDefinition(Definition));
    QVERIFY(PressOpen(*m_form));
    QVERIFY(SendRamp(*m_pty, model(), 0, 100, 9));
    QTRY_COMPARE(model().frames(), std::uint64_t(100));
    const std::vector<PlotSeries::Point> live = AllPoints(model().fields()[0].series);
    const std::vector<PlotSeries::Point> liveLevel = AllPoints(model().fields()[1].series);
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    const QStringList made = QDir(m_dir.filePath(QStringLiteral("rec")))
                                 .entryList({QStringLiteral("*.hxrec")}, QDir::Files);
    QCOMPARE(made.size(), 1);
    const QString path = m_dir.filePath(QStringLiteral("rec/") + made.front());

    // Opened in a window of the next run, with the default frame in force: the recording
    // names its own definition, and the plot shows all of it at once.
    m_form.reset();
    MakeWindow(m_form);
    m_form->show();
    action("actionPlot")->trigger();
    QCOMPARE(model().fields().size(), std::size_t(0));
    m_form->openRecording(path);
    QVERIFY(WaitUntil([&] { return !FileJobShown(*m_form); }, 30000));
    QCOMPARE(model().frames(), std::uint64_t(100));
    QCOMPARE(model().fields().size(), std::size_t(2));
    QVERIFY(SamePoints(AllPoints(model().fields()[0].series), live));
    QVERIFY(SamePoints(AllPoints(model().fields()[1].series), liveLevel));
    QVERIFY(plot().view()->following());
    QCOMPARE(plot().fieldList()->item(0)->text(), QStringLiteral("count: 99"));
}

void TestPlot::csvOfThePlottedFields()
{
    QVERIFY(openWithRamp(40));
    plot().fieldList()->item(1)->setCheckState(Qt::Unchecked);
    const QString path = m_dir.filePath(QStringLiteral("plot.csv"));
    m_form->exportPlot(path);
    QVERIFY(WaitUntil([&] { return !FileJobShown(*m_form); }, 10000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    QCOMPARE(rows.front().trimmed(), QByteArray("time,delta_us,kind,length,hex,count"));
    int frames = 0;
    for (const QByteArray &row : rows) {
        const QList<QByteArray> cells = row.trimmed().split(',');
        if (cells.size() < 3 || cells[2] != "frame")
            continue;
        QCOMPARE(cells.size(), 6);
        QCOMPARE(cells[5].toInt(), frames);
        ++frames;
    }
    QCOMPARE(frames, 40);

    // Nothing ticked: refused, with the reason.
    plot().fieldList()->item(0)->setCheckState(Qt::Unchecked);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_form->exportPlot(path));
}

void TestPlot::dockKeepsBesideTheClientArea()
{
    std::unique_ptr<TForm1> &form = m_form;
    ShowWithFake(form);
    auto *client = form->findChild<QWidget *>(QStringLiteral("ClientArea"));
    QVERIFY(client);
    const QRect before = client->geometry();
    const QSize window = form->size();
    action("actionPlot")->setChecked(true);
    QVERIFY(plot().isVisible());
    QCOMPARE(form->size(), window + QSize(0, PlotDock::Height));
    QCOMPARE(client->geometry(), before);
    QVERIFY(!plot().geometry().intersects(client->geometry()));
    // The send list at the right too: neither covers the client area or the other.
    action("actionSendList")->setChecked(true);
    hexframe::SendListDock &list = SendList(*form);
    QCOMPARE(client->geometry().size(), before.size());
    QVERIFY(!list.geometry().intersects(client->geometry()));
    QVERIFY(!list.geometry().intersects(plot().geometry()));
    QVERIFY(!plot().geometry().intersects(client->geometry()));
    action("actionSendList")->setChecked(false);
    action("actionPlot")->setChecked(false);
    QCOMPARE(form->size(), window);
    QCOMPARE(client->geometry(), before);
}

void TestPlot::choicesKeptBetweenRuns()
{
    const QString file = m_dir.filePath(QStringLiteral("hexframe.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        ShowWithFake(m_form);
        m_form->useSettings(&settings);
        QVERIFY(useDefinition(Definition));
        action("actionPlot")->setChecked(true);
        plot().fieldList()->item(1)->setCheckState(Qt::Unchecked);
        m_form->useSettings(nullptr);
    }
    m_form.reset();
    QSettings settings(file, QSettings::IniFormat);
    ShowWithFake(m_form);
    m_form->useSettings(&settings);
    QVERIFY(action("actionPlot")->isChecked());
    QVERIFY(plot().plotShown());
    QVERIFY(useDefinition(Definition));
    QCOMPARE(plot().tickedNames(), std::vector<std::string>{"count"});
    QCOMPARE(plot().fieldList()->item(1)->checkState(), Qt::Unchecked);
    m_form->useSettings(nullptr);
}

void TestPlot::pngHasTheLineWhereItShouldBe()
{
    // A known series: `count` rising by 1 every 0.1 s from 0 to 99 (the default span's worth),
    // `level` flat.
    PlotModel model;
    model.restart(0);
    const hexframe::DefinitionPtr definition = RampDefinition();
    for (int i = 0; i < 100; ++i)
        model.addFrame(Micros(i) * (PlotView::DefaultSpan / 100), Frame(i, 40), definition);
    PlotView view(model);
    view.resize(800, 400);
    QImage image(800, 400, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        view.paintChart(painter, image.rect());
    }
    const QRect area = PlotView::PlotArea(image.rect());
    const QColor rising = PlotView::ColourOf(0);
    const QColor flat = PlotView::ColourOf(1);
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               60;
    };
    // The rows in a column where a colour is.
    const auto rowsOf = [&](int x, QColor colour) {
        std::vector<int> ys;
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            if (near(image.pixelColor(x, y), colour))
                ys.push_back(y);
        return ys;
    };
    // Values 0..99 and 20 (the flat level), padded by 5 % of their range above and below,
    // and the rising line climbs evenly.
    const double height = area.height();
    const auto yOf = [&](double v) {
        return double(area.bottom() + 1) - (v + 4.95) / 108.9 * height;
    };
    for (const double at : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        const int x = area.left() + int(at * area.width());
        const std::vector<int> ys = rowsOf(x, rising);
        QVERIFY2(!ys.empty(), qPrintable(QStringLiteral("no line at x=%1").arg(x)));
        const double mid = (ys.front() + ys.back()) / 2.0;
        QVERIFY2(std::abs(mid - yOf(at * 100)) <= 3,
                 qPrintable(
                     QStringLiteral("at %1: y %2, wanted %3").arg(at).arg(mid).arg(yOf(at * 100))));
        const std::vector<int> level = rowsOf(x, flat);
        QVERIFY(!level.empty());
        QVERIFY(std::abs((level.front() + level.back()) / 2.0 - yOf(20)) <= 3);
    }
    // An unticked field is not drawn; the other still is.
    model.setTicked(1, false);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        view.paintChart(painter, image.rect());
    }
    const int x = area.left() + area.width() / 2;
    QVERIFY(rowsOf(x, flat).empty());
    QVERIFY(!rowsOf(x, rising).empty());

    // The export writes the same chart as a PNG file.
    const QString path = m_dir.filePath(QStringLiteral("plot.png"));
    view.exportTo(path, image.size());
    const QImage written(path);
    QCOMPARE(written.size(), image.size());
    QCOMPARE(written.convertToFormat(QImage::Format_RGB32), image);
    // An SVG has the lines as vector lines, in their colours.
    if (PlotView::CanWriteSvg()) {
        const QString svg = m_dir.filePath(QStringLiteral("plot.svg"));
        view.exportTo(svg, QSize(640, 320));
        QFile file(svg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("<polyline"));
        QVERIFY(text.contains(rising.name().toLatin1()));
    }
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             view.exportTo(m_dir.filePath(QStringLiteral("no/such/dir/p.png"))));
}

void TestPlot::hugeValuesStillPaint()
{
    // The largest float, flat: a step of 1 on its axis would not change it, and a paint that
    // counted its ticks by adding steps would never end.
    const auto definition =
        std::make_shared<const hexframe::FrameDefinition>(hexframe::FrameDefinition::Parse(
            "version = 1\nname = \"f\"\n[start]\nheader = \"AA\"\n[length]\nfixed = 6\n"
            "[checksum]\nkind = \"none\"\n[[field]]\nname = \"big\"\noffset = 1\n"
            "type = \"f32\"\n"));
    PlotModel model;
    model.restart(0);
    const Bytes frame = {0xAA, 0x7F, 0x7F, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 10; ++i)
        model.addFrame(Micros(i) * 1'000'000, frame, definition);
    QCOMPARE(model.fields().front().series.last()->value, double(3.4028234663852886e38));
    PlotView view(model);
    QImage image(400, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    view.paintChart(painter, image.rect());
    painter.end();
    // Drawn across the middle.
    const QRect area = PlotView::PlotArea(image.rect());
    const int x = area.center().x();
    bool found = false;
    for (int y = area.center().y() - 2; y <= area.center().y() + 2; ++y)
        found = found || image.pixelColor(x, y) == PlotView::ColourOf(0);
    QVERIFY(found);
}

void TestPlot::fieldsOfEachKind()
{
    // The definition's field in every frame; a kind's fields once a frame of it comes, each
    // with the points of its own kind's frames only.
    const auto definition =
        std::make_shared<const hexframe::FrameDefinition>(hexframe::FrameDefinition::Parse(
            "version = 2\n[start]\nheader = \"AA\"\n[[field]]\nname = \"type\"\noffset = 1\n"
            "[[kind]]\nname = \"a\"\nmatch = \"?? 01\"\n[kind.length]\nfixed = 3\n"
            "[[kind.field]]\nname = \"v\"\noffset = 2\n"
            "[[kind]]\nname = \"b\"\nmatch = \"?? 02\"\n[kind.length]\nfixed = 4\n"
            "[[kind.field]]\nname = \"v\"\noffset = 3\nunit = \"V\"\n"));
    PlotModel model;
    model.restart(0);
    model.setDefinition(definition);
    QCOMPARE(model.fields().size(), std::size_t(1));
    model.addFrame(1, Bytes{0xAA, 0x01, 0x10}, definition, 0);
    model.addFrame(2, Bytes{0xAA, 0x02, 0x00, 0x20}, definition, 1);
    model.addFrame(3, Bytes{0xAA, 0x01, 0x11}, definition, 0);
    QStringList names;
    for (const PlotModel::Field &f : model.fields())
        names << QString::fromStdString(f.name + (f.unit.empty() ? "" : " " + f.unit));
    QCOMPARE(names, (QStringList{"type", "a.v", "b.v V"}));
    QCOMPARE(model.fields()[0].series.count(), std::uint64_t(3));
    QCOMPARE(model.fields()[1].series.count(), std::uint64_t(2));
    QCOMPARE(model.fields()[1].series.last()->value, 17.0);
    QCOMPARE(model.fields()[2].series.count(), std::uint64_t(1));
    QCOMPARE(model.fields()[2].series.last()->value, 32.0);
}

void TestPlot::fieldListShowsEachTextWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a unit") << "speed"
                            << "rpm" << 2411 << "speed: 2411 rpm";
    QTest::newRow("a long name") << "coolant_temperature_sensor"
                                 << "°C" << 65535 << "coolant_temperature_sensor: 65535 °C";
}

void TestPlot::fieldListShowsEachTextWhole()
{
    QFETCH(QString, name);
    QFETCH(QString, unit);
    QFETCH(int, value);
    QFETCH(QString, shown);
    const QString text = QStringLiteral("version = 1\nname = \"speeds\"\n[start]\nheader = \"AA\"\n"
                                        "[length]\nfixed = 26\n[checksum]\nkind = \"sum8\"\n"
                                        "[[field]]\nname = \"%1\"\noffset = 1\ntype = \"u16\"\n"
                                        "unit = \"%2\"\n")
                             .arg(name, unit);
    FakeComm *comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(useDefinition(text.toUtf8().constData()));
    action("actionPlot")->trigger();
    QVERIFY(PressOpen(*m_form, comm));
    comm->receive(Frame(value >> 8, (value & 0xFF) << 8));
    QListWidget *list = plot().fieldList();
    QTRY_COMPARE(list->item(0)->text(), shown);
    // The list is wide enough for its text, and the tooltip has it whole wherever it is not.
    QTRY_VERIFY2(list->viewport()->width() >= list->sizeHintForColumn(0),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(list->viewport()->width())
                                .arg(list->sizeHintForColumn(0))));
    QCOMPARE(list->item(0)->toolTip(), shown);
}

QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
