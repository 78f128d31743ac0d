/*
 * Shows the state of an AutoReply object in a dialog and passes the operator's choices back to it.
 * Load, Reload and the check box call into AutoReply, and the labels and the table are then
 * refreshed from its signals. New rules rebuild the whole table, while new hit counts rewrite
 * single cells by comparison with m_shownHits, which must keep one entry for each row. Counts are
 * not followed while the dialog is hidden; showEvent catches up.
 */
#include "app/AutoReplyDialog.h"

#include "app/Named.h"

#include "frame/HexByteText.h"
#include "session/AutoReply.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace hexframe {

namespace {

QString Hex(std::uint8_t byte)
{
    const HexPair hex = ByteToHex(byte);
    const char text[] = {hex.high, hex.low};
    return QString::fromLatin1(text, 2);
}

// A side of a rule as a rules file writes it: `??` for any byte in the pattern, `==` for the
// request's byte in the reply, whose checksum is "sum" when it is computed and `!XX` when it
// is sent as written.
QString PatternText(const ReplyRule &rule)
{
    QStringList bytes;
    for (const std::int16_t b : rule.pattern)
        bytes << (b < 0 ? QStringLiteral("??") : Hex(std::uint8_t(b)));
    return bytes.join(QLatin1Char(' '));
}

QString ReplyText(const ReplyRule &rule)
{
    QStringList bytes;
    for (std::size_t i = 0; i < rule.reply.size(); ++i) {
        // With checksumAt 3 and checksumSize 2, indexes 3 and 4 are the checksum. A reply of -1,
        // 3, 0 and two checksum bytes then gives "== 03 00 sum" when it is computed: index 3
        // writes the word and index 4 matches no branch. With literalChecksum both bytes are
        // written, each behind its own "!". A checksumSize of 0 leaves the range empty.
        const bool checksum = i >= rule.checksumAt && i < rule.checksumAt + rule.checksumSize;
        if (checksum && rule.literalChecksum)
            bytes << QLatin1Char('!') + Hex(std::uint8_t(rule.reply[i]));
        else if (checksum && i == rule.checksumAt)
            bytes << QStringLiteral("sum"); // the checksum's bytes, however many
        else if (!checksum)
            bytes << (rule.reply[i] < 0 ? QStringLiteral("==") : Hex(std::uint8_t(rule.reply[i])));
    }
    return bytes.join(QLatin1Char(' '));
}

} // namespace

// The dialog keeps a reference to autoReply, which therefore has to outlive it.
AutoReplyDialog::AutoReplyDialog(AutoReply &autoReply, QWidget *parent)
    : QDialog(parent), m_autoReply(autoReply)
{
    setObjectName(QStringLiteral("AutoReplyDialog"));
    setAccessibleName(QStringLiteral("Auto Reply"));
    setWindowTitle(QStringLiteral("Auto Reply"));

    m_rules = Shown(new QLabel(this), "rulesInEffect", QStringLiteral("Rules in effect"));
    m_rules->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problem = Shown(new QLabel(this), "loadProblem", QStringLiteral("Last load"));
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_load = Named(new QPushButton(QStringLiteral("&Load Rules..."), this), "loadRules",
                   QStringLiteral("Load Rules"));
    m_reload = Named(new QPushButton(QStringLiteral("&Reload"), this), "reloadRules",
                     QStringLiteral("Reload"));
    m_answer = Named(new QCheckBox(QStringLiteral("&Answer Frames"), this), "answerFrames",
                     QStringLiteral("Answer Frames"));
    // Set before toggled is connected, so that taking over the present state does not call
    // setAnswering.
    m_answer->setChecked(m_autoReply.answering());

    m_table = Named(new QTableWidget(0, ColumnCount, this), "rulesTable", QStringLiteral("Rules"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Hits"),
                                        QStringLiteral("Pattern"), QStringLiteral("Reply")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false); // a side of a rule reads as one line, scrolled to if need be

    auto *buttons = Named(new QDialogButtonBox(QDialogButtonBox::Close, this), "autoReplyButtons",
                          QStringLiteral("Dialog buttons"));
    Named(buttons->button(QDialogButtonBox::Close), "closeAutoReply", QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *row = new QHBoxLayout;
    row->addWidget(m_load);
    row->addWidget(m_reload);
    row->addStretch(1);
    row->addWidget(m_answer);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_rules);
    layout->addWidget(m_problem);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);

    connect(m_load, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(m_reload, &QPushButton::clicked, this, [this] {
        if (!m_autoReply.lastFile().isEmpty())
            m_autoReply.load(m_autoReply.lastFile());
    });
    // This connection and the next form a ring that ends by itself: setChecked emits toggled only
    // when the state really changes, so an equal state coming back from AutoReply goes no further.
    connect(m_answer, &QCheckBox::toggled, this, [this](bool on) { m_autoReply.setAnswering(on); });
    connect(&m_autoReply, &AutoReply::answeringChanged, m_answer, &QCheckBox::setChecked);
    connect(&m_autoReply, &AutoReply::rulesChanged, this, [this] { showRules(); });
    connect(&m_autoReply, &AutoReply::problemChanged, this, [this] { showProblem(); });
    connect(&m_autoReply, &AutoReply::loadingChanged, this, [this] { showProblem(); });
    connect(&m_autoReply, &AutoReply::hitsChanged, this, [this] { showHits(); });
    connect(&m_autoReply, &AutoReply::loadStarted, this, [this] { m_reload->setEnabled(true); });

    // The dialog is still hidden here, so the showHits call at the end of showRules returns at
    // once and the Hits column says 0 until showEvent.
    showRules();
    showProblem();
    resize(1000, 360);
}

// Qt marks a widget visible before it sends the show event, so showHits gets past its isVisible
// check here.
void AutoReplyDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_reload->setEnabled(!m_autoReply.lastFile().isEmpty());
    m_reload->setToolTip(m_autoReply.lastFile());
    showHits(); // they went on counting while the dialog was closed
}

void AutoReplyDialog::chooseFile()
{
    const QString last = m_autoReply.lastFile();
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Load Rules"), last.isEmpty() ? QString() : QFileInfo(last).path(),
        QStringLiteral("Rules (*.txt *.rules);;All files (*)"));
    if (!path.isEmpty())
        m_autoReply.load(path);
}

void AutoReplyDialog::showRules()
{
    if (!m_autoReply.hasRules()) {
        ShowText(m_rules, QStringLiteral("No rules loaded"));
        m_rules->setToolTip({});
    } else {
        const std::size_t count = m_autoReply.rules().rules().size();
        ShowText(m_rules, QStringLiteral("%1: %2 rule%3")
                              .arg(QFileInfo(m_autoReply.rulesFile()).fileName())
                              .arg(count)
                              .arg(count == 1 ? QString() : QStringLiteral("s")));
        m_rules->setToolTip(m_autoReply.rulesFile());
    }
    // The tooltip names lastFile, which Reload would read, while the label names rulesFile, where
    // the rules shown came from. The two can differ, so neither may stand in for the other.
    m_reload->setToolTip(m_autoReply.lastFile());

    const std::vector<ReplyRule> &rules = m_autoReply.rules().rules();
    QFont mono = font();
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("Monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_table->setUpdatesEnabled(false);
    m_table->setRowCount(int(rules.size()));
    for (int i = 0; i < int(rules.size()); ++i) {
        const ReplyRule &rule = rules[std::size_t(i)];
        auto *line = new QTableWidgetItem(QString::number(rule.line));
        line->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *pattern = new QTableWidgetItem(PatternText(rule));
        pattern->setFont(mono);
        auto *reply = new QTableWidgetItem(ReplyText(rule));
        reply->setFont(mono);
        auto *hits = new QTableWidgetItem(QStringLiteral("0"));
        hits->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(i, Line, line);
        m_table->setItem(i, Pattern, pattern);
        m_table->setItem(i, Reply, reply);
        m_table->setItem(i, Hits, hits);
    }
    // Matches the "0" just written to each Hits cell. Counts kept from the old rules would make
    // showHits skip cells that need a new text.
    m_shownHits.assign(rules.size(), 0);
    if (!rules.empty()) {
        m_table->resizeColumnsToContents();
        // Room for the counts to grow into without the columns moving.
        const int hitsWidth = m_table->fontMetrics().horizontalAdvance(QStringLiteral("000000000"));
        m_table->setColumnWidth(Hits, std::max(m_table->columnWidth(Hits), hitsWidth));
    }
    m_table->setUpdatesEnabled(true);
    showHits();
}

// A running load takes precedence over an earlier problem. With neither, the text is empty and the
// label is hidden, so that it takes no room in the layout.
void AutoReplyDialog::showProblem()
{
    QString text;
    if (m_autoReply.loading()) {
        text = QStringLiteral("Loading %1...").arg(QFileInfo(m_autoReply.lastFile()).fileName());
    } else if (!m_autoReply.problem().isEmpty()) {
        text = m_autoReply.problem();
        if (m_autoReply.hasRules())
            text += QStringLiteral("\nThe rules shown above stay in effect.");
    }
    ShowText(m_problem, text);
    m_problem->setVisible(!text.isEmpty());
}

void AutoReplyDialog::showHits()
{
    if (!isVisible())
        return;
    // Counts and rows are matched by index. The double bound keeps the loop inside both lists
    // should their lengths differ, and as m_shownHits has one entry per row, the item looked up
    // exists. With counts 5, 0, 7 against 5, 0, 6 shown, only row 2 is rewritten.
    const std::vector<std::uint64_t> &hits = m_autoReply.hits();
    // Only the counts that changed are set: most rules of a long file never answer.
    for (std::size_t i = 0; i < hits.size() && i < m_shownHits.size(); ++i) {
        if (hits[i] == m_shownHits[i])
            continue;
        m_shownHits[i] = hits[i];
        m_table->item(int(i), Hits)->setText(QString::number(hits[i]));
    }
}

} // namespace hexframe
