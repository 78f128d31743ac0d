// The window's frame check against a real Modbus RTU slave (pymodbus, tests/modbus_values.py)
// on a pair of pseudo-terminals: by the shipped modbus-rtu.toml, a sequence's reads, writes and
// a read the slave refuses, run from Tools > Run Sequence; every reply and the exception
// counted as a good frame, and each shown with its kind in the table of its row.

#include "app/FrameTable.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "app/SequenceDialog.h"
#include "support/Definitions.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"
#include "testsupport/ScopedEnv.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// Drives the main window as a user would, with a live slave on its port, and reads the results
// back from what it shows. A request goes from the sequence through the window's port to the
// slave; the reply comes back as a received row, is counted in the frame panel and can be opened
// as a table. The terminals and the slave must be up, and the port's variable set, before the port
// is opened. Both processes are members so that cleanup() can stop them when a check ends the test
// early.
class TestModbusWindow : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void slaveRepliesCountedByKind();

private:
    std::unique_ptr<TForm1> m_form;
    QProcess m_socat;
    QProcess m_slave;
};

void TestModbusWindow::cleanup()
{
    // The window goes first, while its port still has a live other end; then the slave, and last
    // the pair it sits on.
    m_form.reset();
    for (QProcess *p : {&m_slave, &m_socat}) {
        // After an early failure either process may never have been started; kill() does nothing
        // then, and the wait returns at once.
        p->kill();
        p->waitForFinished(5000);
    }
}

void TestModbusWindow::slaveRepliesCountedByKind()
{
    QTemporaryDir dir;
    const QString slaveEnd = dir.filePath(QStringLiteral("slave"));
    const QString masterEnd = dir.filePath(QStringLiteral("master"));
    m_socat.start(QStringLiteral(HEXFRAME_SOURCE "/scripts/loopback.sh"),
                  {QStringLiteral("--pair"), slaveEnd, masterEnd});
    QVERIFY2(WaitUntil([&] { return QFile::exists(slaveEnd) && QFile::exists(masterEnd); }, 10000),
             "socat made no pair (scripts/deps.sh installs it)");
    m_slave.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(HEXFRAME_SOURCE "/tests/modbus_values.py"), slaveEnd});
    // Any standard output counts as ready, a whole line or part of one. Errors go to the other
    // channel, so a slave that fails with only a traceback runs into the time limit.
    QVERIFY2(WaitUntil([&] { return m_slave.canReadLine() || m_slave.readAll().size(); }, 10000),
             "the pymodbus slave did not start (scripts/deps.sh installs python3-pymodbus)");

    const ScopedEnv com1("HEXFRAME_COM1", masterEnd.toStdString());
    MakeWindow(m_form);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Chosen before the port is opened, so no reply can be counted by another definition.
    QVERIFY(ChooseDefinitionFile(*m_form, QStringLiteral(HEXFRAME_FRAMES "/modbus-rtu.toml")));
    QVERIFY(PressOpen(*m_form));

    QFile file(dir.filePath(QStringLiteral("slave.seq")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The order of the requests fixes the order of the kinds compared at the end. Address C8 is
    // 200, the one the slave refuses.
    file.write("send 01 03 00 00 00 03 ?? ??\n"
               "expect 01 03 06 00 2A 00 2B 00 2C ?? ?? within 1 s\n"
               "send 01 10 00 05 00 02 04 00 0A 00 0B ?? ??\n"
               "expect 01 10 00 05 00 02 ?? ?? within 1 s\n"
               "send 01 03 00 C8 00 01 ?? ??\n"
               "expect 01 83 02 ?? ?? within 1 s\n"
               "send 01 01 00 00 00 03 ?? ??\n"
               "expect 01 01 01 05 ?? ?? within 1 s\n");
    // Flushes the text to disk before the dialog reads the file by its name.
    file.close();
    Find<QAction>(*m_form, QStringLiteral("actionRunSequence"))->trigger();
    auto *dialog = m_form->findChild<hexframe::SequenceDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    QSignalSpy loaded(dialog, &hexframe::SequenceDialog::loaded);
    dialog->load(file.fileName());
    QVERIFY(loaded.wait(10000));
    QSignalSpy finished(dialog, &hexframe::SequenceDialog::finished);
    QTest::mouseClick(Find<QPushButton>(*dialog, QStringLiteral("runSequence")), Qt::LeftButton);
    // wait() sees only signals that come after it is called. A run that finished during the click
    // is already in the spy, and waiting for another would fail.
    QVERIFY(!finished.isEmpty() || finished.wait(10000));
    dialog->close();

    // Four replies, the exception among them, each a good frame; nothing skipped.
    QTRY_COMPARE(Find<QLabel>(*m_form, "FramePanel")->text(),
                 QStringLiteral("frames: 4 ok, 0 bad, 0 skipped"));

    // The kind of each, in the tables of the received rows.
    hexframe::LogView &log = ListBox1(*m_form);
    const hexframe::TrafficLog &lines = log.lines();
    QStringList kinds;
    for (std::size_t row = 0; row < lines.size(); ++row) {
        // Only received rows are opened, so the requests sent add nothing to `kinds`.
        if (lines.kind(row) != hexframe::LineKind::Received)
            continue;
        log.setFocus();
        log.setItemIndex(int(row));
        QTest::keyClick(&log, Qt::Key_Return);
        auto *table = m_form->findChild<hexframe::FrameTable *>(QStringLiteral("FrameTable"));
        QVERIFY(table);
        const QTableWidget *view = table->table();
        QVERIFY(!view->isColumnHidden(hexframe::FrameTable::Kind));
        // One received row may hold several frames if a read took them together, so every line of
        // the table is taken, not just the first.
        for (int i = 0; i < view->rowCount(); ++i)
            kinds << view->item(i, hexframe::FrameTable::Verdict)->text() + QLatin1Char(' ') +
                         view->item(i, hexframe::FrameTable::Kind)->text();
        table->close();
        // close() need not destroy the table, and findChild() could then return this one again for
        // the next row.
        delete table;
    }
    QCOMPARE(kinds,
             (QStringList{"ok read-holding-registers-reply", "ok write-multiple-registers-reply",
                          "ok exception", "ok read-coils-reply"}));
}

// Widgets need a QApplication, which the guiless main does not make.
QTEST_MAIN(TestModbusWindow)
#include "tst_modbuswindow.moc"
