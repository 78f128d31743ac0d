// What a screen reader and a keyboard get of the window: every widget that shows a text, in
// the window, each dock and each dialog opened through the menus, is heard by that text (its
// accessible name, description or value holds it), with the texts that matter shown (a file
// refused, a run's summary); each menu's items have mnemonics of their own; the docks and the
// sequence dialog have shortcut keys that clash with nothing else.

#include "app/FrameTable.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "app/PlotDock.h"
#include "app/SendListDock.h"
#include "app/SequenceDialog.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// A text as a listener compares it with what is shown: without the mnemonic's ampersand, the
// dots of a command that asks more, the colon of a field's label, case and line breaks.
QString Heard(QString text)
{
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    text.remove(QLatin1String("..."));
    text.remove(QChar(0x2026));
    text.remove(QLatin1Char(':'));
    return text.simplified().toCaseFolded();
}

// What a widget shows as text, as the operator reads it; empty for a widget that shows none,
// or whose text reaches a screen reader otherwise: a table's or a list's through its items, a
// progress bar's percentage through its value and range.
QString ShownText(const QWidget *w)
{
    if (w->isWindow() && !qobject_cast<const QMenu *>(w))
        return w->windowTitle();
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        const bool rich =
            label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (const auto *group = qobject_cast<const QGroupBox *>(w))
        return group->title();
    if (const auto *dock = qobject_cast<const QDockWidget *>(w))
        return dock->windowTitle();
    if (const auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->currentText();
    if (const auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return spin->text();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(w))
        return text->toPlainText();
    return {};
}

// Each widget shown under `top` (and `top` itself) whose text a screen reader does not get,
// named with what it shows and what is heard instead.
QStringList Unheard(QWidget *top)
{
    QStringList faults;
    QList<QWidget *> widgets = top->findChildren<QWidget *>();
    widgets.prepend(top);
    for (QWidget *w : widgets) {
        // The field inside a combo box or a spin box is read as the box.
        const QWidget *parent = w->parentWidget();
        if (!w->isVisible() || qobject_cast<const QAbstractItemView *>(parent) ||
            qobject_cast<const QComboBox *>(parent) ||
            qobject_cast<const QAbstractSpinBox *>(parent))
            continue;
        const QString shown = Heard(ShownText(w));
        if (shown.isEmpty())
            continue;
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
        const QString name = face ? face->text(QAccessible::Name) : QString();
        const QString description = face ? face->text(QAccessible::Description) : QString();
        const QString value = face ? face->text(QAccessible::Value) : QString();
        if (Heard(name + QLatin1Char(' ') + description + QLatin1Char(' ') + value).contains(shown))
            continue;
        faults << QStringLiteral("%1 (%2, in %3) shows \"%4\"; a screen reader hears \"%5\" / "
                                 "\"%6\" / \"%7\"")
                      .arg(w->objectName(), QLatin1String(w->metaObject()->className()),
                           top->objectName(), ShownText(w), name, description, value);
    }
    return faults;
}

// Answers the next file dialog that `ask` opens with `path`. False when none opened.
bool AnswerFileDialog(const QString &path, const std::function<void()> &ask)
{
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!files || answered)
            return;
        answered = true;
        files->selectFile(path);
        static_cast<QDialog *>(files)->accept();
    });
    answer.start(5);
    ask();
    WaitUntil([&] { return answered; }, 10000);
    return answered;
}

// Runs `inspect` on the modal dialog that `open` shows (and runs until it closes), then
// rejects the dialog. False when none opened.
bool WhileModal(const std::function<void()> &open, const std::function<void(QDialog &)> &inspect)
{
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || seen || !dialog->isVisible())
            return;
        seen = true;
        inspect(*dialog);
        dialog->reject();
    });
    poll.start(5);
    open();
    return seen;
}

// The mnemonic letter of a menu's or an item's text, if it has one.
QChar Mnemonic(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toCaseFolded();
    }
    return {};
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void everyTextIsHeard_data();
    void everyTextIsHeard();
    void eachMenusMnemonicsAreDistinct();
    void docksAndSequencesHaveTheirKeys_data();
    void docksAndSequencesHaveTheirKeys();

private:
    QString write(const QString &name, const QByteArray &text);
    QAction *action(const char *name) const { return Find<QAction>(*m_form, QLatin1String(name)); }
    // The widgets of a scene, with the texts that matter shown; each returns what to walk.
    QList<QWidget *> window();
    QList<QWidget *> sendList();
    QList<QWidget *> sendRowDialog();
    QList<QWidget *> plot();
    QList<QWidget *> definitionDialog();
    QList<QWidget *> sequenceRefused();
    QList<QWidget *> sequenceRun();
    QList<QWidget *> autoReply();
    QList<QWidget *> frameTable();
    QStringList modal(const char *actionName, const std::function<void(QDialog &)> &prepare);

    QTemporaryDir m_dir;
    std::unique_ptr<TForm1> m_form;
    FakeComm *m_comm = nullptr;
};

void TestAccessibility::init()
{
    QVERIFY(m_dir.isValid());
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestAccessibility::cleanup()
{
    m_form.reset();
}

QString TestAccessibility::write(const QString &name, const QByteArray &text)
{
    QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text);
    return path;
}

QList<QWidget *> TestAccessibility::window()
{
    // A frame received, so the frame panel counts it.
    std::vector<std::uint8_t> frame = {0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01};
    frame.resize(25, 0x00);
    frame.push_back(0x98);
    m_comm->receive(frame);
    WaitUntil([&] { return ListBox1(*m_form).count() > 0; }, 10000);
    return {m_form.get()};
}

QList<QWidget *> TestAccessibility::sendList()
{
    action("actionSendList")->trigger();
    hexframe::SendListDock &dock = SendList(*m_form);
    // The red reason of a refused file, beside the list it keeps.
    const QString bad = write(QStringLiteral("bad.toml"), "[[frame]]\nnmae = \"a\"\n");
    QSignalSpy loaded(&dock, &hexframe::SendListDock::loaded);
    AnswerFileDialog(bad, [&] { Find<QAbstractButton>(dock, "sendListOpen")->click(); });
    WaitUntil([&] { return Find<QLabel>(dock, "sendListProblem")->isVisible(); }, 10000);
    return {&dock};
}

QList<QWidget *> TestAccessibility::sendRowDialog()
{
    action("actionSendList")->trigger();
    hexframe::SendListDock &dock = SendList(*m_form);
    Find<QAbstractButton>(dock, "sendListAdd")->click();
    auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("SendRowDialog"));
    if (!dialog)
        return {};
    // A frame that does not read: refused, with the reason.
    Find<QLineEdit>(*dialog, "rowName")->setText(QStringLiteral("a"));
    Find<QLineEdit>(*dialog, "rowFrame")->setText(QStringLiteral("AA QQ"));
    Find<QAbstractButton>(*dialog, "acceptRow")->click();
    return {dialog};
}

QList<QWidget *> TestAccessibility::plot()
{
    // With the frame check off, the plot says why it plots nothing.
    action("actionFrameCheck")->trigger();
    action("actionPlot")->trigger();
    return {Find<hexframe::PlotDock>(*m_form, QStringLiteral("plotDock"))};
}

QList<QWidget *> TestAccessibility::definitionDialog()
{
    action("actionFrameDefinition")->trigger();
    auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("DefinitionDialog"));
    if (!dialog)
        return {};
    // An example read, so the dialog says what it says; then a file refused, and why.
    auto *choice = Find<QComboBox>(*dialog, "definitionChoice");
    choice->setCurrentIndex(1);
    auto *summary = Find<QLabel>(*dialog, "definitionSummary");
    WaitUntil([&] { return !summary->text().isEmpty(); }, 10000);
    const QString bad = write(QStringLiteral("bad-definition.toml"), "version = 1\nnmae = \"x\"\n");
    AnswerFileDialog(bad, [&] { Find<QAbstractButton>(*dialog, "definitionFile")->click(); });
    auto *status = Find<QLabel>(*dialog, "definitionStatus");
    WaitUntil([&] { return status->isVisible() && !status->text().startsWith("Reading"); }, 10000);
    return {dialog};
}

QList<QWidget *> TestAccessibility::sequenceRefused()
{
    action("actionRunSequence")->trigger();
    auto *dialog = m_form->findChild<hexframe::SequenceDialog *>();
    if (!dialog)
        return {};
    const QString bad = write(QStringLiteral("bad.seq"), "note \"a\"\nsned AA\n");
    QSignalSpy loaded(dialog, &hexframe::SequenceDialog::loaded);
    AnswerFileDialog(bad, [&] { Find<QAbstractButton>(*dialog, "openSequence")->click(); });
    loaded.wait(10000);
    return {dialog};
}

QList<QWidget *> TestAccessibility::sequenceRun()
{
    action("actionRunSequence")->trigger();
    auto *dialog = m_form->findChild<hexframe::SequenceDialog *>();
    if (!dialog)
        return {};
    const QString good = write(QStringLiteral("notes.seq"), "note \"a\"\nnote \"b\"\n");
    QSignalSpy loaded(dialog, &hexframe::SequenceDialog::loaded);
    AnswerFileDialog(good, [&] { Find<QAbstractButton>(*dialog, "openSequence")->click(); });
    loaded.wait(10000);
    QSignalSpy finished(dialog, &hexframe::SequenceDialog::finished);
    Find<QAbstractButton>(*dialog, "runSequence")->click();
    WaitUntil([&] { return !dialog->running() && !finished.isEmpty(); }, 10000);
    return {dialog};
}

QList<QWidget *> TestAccessibility::autoReply()
{
    action("actionAutoReply")->trigger();
    auto *dialog = m_form->findChild<QDialog *>(QStringLiteral("AutoReplyDialog"));
    if (!dialog)
        return {};
    const QString bad = QStringLiteral(HEXFRAME_TEST_DATA "/rules_bad.txt");
    AnswerFileDialog(bad, [&] { Find<QAbstractButton>(*dialog, "loadRules")->click(); });
    auto *problem = Find<QLabel>(*dialog, "loadProblem");
    WaitUntil([&] { return problem->isVisible() && !problem->text().startsWith("Loading"); },
              10000);
    return {dialog};
}

QList<QWidget *> TestAccessibility::frameTable()
{
    window();
    hexframe::LogView &log = ListBox1(*m_form);
    log.setFocus();
    log.setItemIndex(0);
    QTest::keyClick(&log, Qt::Key_Return);
    auto *table = m_form->findChild<hexframe::FrameTable *>(QStringLiteral("FrameTable"));
    if (!table)
        return {};
    return {table};
}

QStringList TestAccessibility::modal(const char *actionName,
                                     const std::function<void(QDialog &)> &prepare)
{
    QStringList faults;
    const bool seen = WhileModal([&] { action(actionName)->trigger(); },
                                 [&](QDialog &dialog) {
                                     prepare(dialog);
                                     faults = Unheard(&dialog);
                                 });
    if (!seen)
        faults << QStringLiteral("no dialog opened");
    return faults;
}

void TestAccessibility::everyTextIsHeard_data()
{
    QTest::addColumn<QString>("scene");
    for (const char *scene :
         {"window", "send list, a file refused", "send row dialog, a frame refused", "plot",
          "frame definition, a file refused", "sequence, a file refused",
          "sequence, a run's summary", "auto reply, a file refused", "frame table",
          "devices, an address refused", "line settings", "header byte"})
        QTest::newRow(scene) << QString::fromLatin1(scene);
}

void TestAccessibility::everyTextIsHeard()
{
    QFETCH(QString, scene);
    QStringList faults;
    const auto walk = [&](const QList<QWidget *> &tops) {
        if (tops.isEmpty())
            faults << QStringLiteral("nothing was shown");
        for (QWidget *top : tops)
            faults << Unheard(top);
    };
    if (scene == QLatin1String("window"))
        walk(window());
    else if (scene.startsWith(QLatin1String("send list")))
        walk(sendList());
    else if (scene.startsWith(QLatin1String("send row")))
        walk(sendRowDialog());
    else if (scene == QLatin1String("plot"))
        walk(plot());
    else if (scene.startsWith(QLatin1String("frame definition")))
        walk(definitionDialog());
    else if (scene == QLatin1String("sequence, a file refused"))
        walk(sequenceRefused());
    else if (scene.startsWith(QLatin1String("sequence")))
        walk(sequenceRun());
    else if (scene.startsWith(QLatin1String("auto reply")))
        walk(autoReply());
    else if (scene == QLatin1String("frame table"))
        walk(frameTable());
    else if (scene.startsWith(QLatin1String("devices")))
        faults = modal("actionDevices", [](QDialog &dialog) {
            auto *com2 = Find<QComboBox>(dialog, "deviceCOM2");
            com2->setEditText(QStringLiteral("rfc2217://lab-7"));
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
    else if (scene == QLatin1String("line settings"))
        faults = modal("actionLineSettings", [](QDialog &) {});
    else if (scene == QLatin1String("header byte"))
        faults = modal("actionHeaderByte", [](QDialog &) {});
    else
        QFAIL("unknown scene");
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestAccessibility::eachMenusMnemonicsAreDistinct()
{
    auto *bar = Find<QMenuBar>(*m_form, "MenuBar");
    QStringList faults;
    const auto check = [&faults](const QString &where, const QList<QAction *> &actions) {
        QHash<QChar, QString> taken;
        for (const QAction *a : actions) {
            if (a->isSeparator())
                continue;
            const QChar key = Mnemonic(a->text());
            if (key.isNull()) {
                faults << QStringLiteral("%1: \"%2\" has no mnemonic").arg(where, a->text());
                continue;
            }
            if (taken.contains(key))
                faults << QStringLiteral("%1: \"%2\" and \"%3\" share %4")
                              .arg(where, taken[key], a->text(), key);
            taken.insert(key, a->text());
        }
    };
    check(QStringLiteral("menu bar"), bar->actions());
    for (const QAction *top : bar->actions())
        if (top->menu())
            check(top->text(), top->menu()->actions());
    QVERIFY(bar->actions().size() >= 4);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestAccessibility::docksAndSequencesHaveTheirKeys_data()
{
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<QString>("shown"); // the object shown by the key
    QTest::newRow("send list") << "actionSendList"
                               << "SendListDock";
    QTest::newRow("plot") << "actionPlot"
                          << "plotDock";
    QTest::newRow("run sequence") << "actionRunSequence"
                                  << "SequenceDialog";
}

void TestAccessibility::docksAndSequencesHaveTheirKeys()
{
    QFETCH(QString, actionName);
    QFETCH(QString, shown);
    auto *own = Find<QAction>(*m_form, actionName);
    const QKeySequence key = own->shortcut();
    QVERIFY2(!key.isEmpty(), qPrintable(actionName + QStringLiteral(" has no shortcut")));
    // No other command of the window answers the same key (F1..F12 send the list's rows).
    for (const QAction *other : m_form->findChildren<QAction *>()) {
        if (other == own)
            continue;
        for (const QKeySequence &theirs : other->shortcuts())
            QVERIFY2(theirs != key,
                     qPrintable(other->objectName() + QStringLiteral(" has ") + key.toString()));
    }
    // Pressed with the focus in a byte field, it does what the menu item does.
    QLineEdit *field = ByteEdit(*m_form, 3);
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    const QString before = field->text();
    QTest::keySequence(m_form.get(), key);
    QTRY_VERIFY(m_form->findChild<QWidget *>(shown) &&
                m_form->findChild<QWidget *>(shown)->isVisible());
    QCOMPARE(field->text(), before);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
