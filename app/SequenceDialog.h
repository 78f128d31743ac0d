#pragma once
// Tools > Run Sequence…: opens a test sequence file (docs/sequences.md), runs it on the
// window's session and shows each step's verdict and time as it comes, with the progress and
// Stop. Non-modal: the log goes on underneath, and a run goes on while the dialog is hidden.

#include "frame/Sequence.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace hexframe {

class LatestRead;
class SequenceRun;
class TrafficSession;

class SequenceDialog : public QDialog
{
    Q_OBJECT
public:
    enum Column
    {
        Line,
        Turn,
        Step,
        Verdict,
        Time,
        ColumnCount
    };
    // The table keeps the newest verdicts; a long run's counts are in the summary.
    static constexpr int MaxRows = 10000;

    // Frames a sequence may send by name besides its own (the send list's rows).
    using Names = std::function<std::map<std::string, std::vector<std::uint8_t>>()>;

    SequenceDialog(TrafficSession &session, QWidget *parent = nullptr, Names names = {});
    ~SequenceDialog() override;

    // Reads the file off the window's thread; what comes of it shows in the dialog.
    void load(const QString &path);
    void run();
    void stop();

    bool loading() const;
    bool running() const;
    const SequenceRun *currentRun() const { return m_run.get(); }
    QTableWidget *table() const { return m_table; }

signals:
    void loaded();
    void finished(bool passed);

private:
    void chooseFile();
    void loadFinished(const QString &path, std::optional<std::string> &text,
                      const std::exception_ptr &error);
    void addVerdict();
    void showProgress();
    void updateButtons();

    std::map<std::string, std::vector<std::uint8_t>> names() const;

    TrafficSession &m_session;
    Names m_names;
    QLabel *m_file = nullptr;
    QLabel *m_problem = nullptr;
    QLabel *m_summary = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_runButton = nullptr;
    QPushButton *m_stop = nullptr;
    QTableWidget *m_table = nullptr;
    QTimer *m_progressTimer = nullptr;

    LatestRead *m_read = nullptr; // the file, off the window's thread
    QString m_path;
    std::string m_text; // the file as read: parsed again if the definition changed since
    std::unique_ptr<SequenceRun> m_run;
    std::size_t m_shownVerdicts = 0;
};

} // namespace hexframe
