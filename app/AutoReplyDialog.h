#pragma once
// Tools > Auto Reply: loads the rules file hexframe answers received frames by (Load Rules,
// Reload), says what is in effect or why a file was refused, turns answering on and off, and
// lists the rules with how many frames each has answered. Non-modal: the window goes on
// receiving and answering while it is open, and its hit counts follow four times a second.

#include <QDialog>

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace hexframe {

class AutoReply;

class AutoReplyDialog : public QDialog
{
    Q_OBJECT
public:
    enum Column
    {
        Line, // of the rule in its file
        Hits, // before the bytes, which take most of the width
        Pattern,
        Reply,
        ColumnCount
    };

    explicit AutoReplyDialog(AutoReply &autoReply, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void chooseFile();
    void showRules();
    void showProblem();
    void showHits();

    AutoReply &m_autoReply;
    QLabel *m_rules = nullptr;
    QLabel *m_problem = nullptr;
    QPushButton *m_load = nullptr;
    QPushButton *m_reload = nullptr;
    QCheckBox *m_answer = nullptr;
    QTableWidget *m_table = nullptr;
    std::vector<std::uint64_t> m_shownHits; // what the Hits column says
};

} // namespace hexframe
