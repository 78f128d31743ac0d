#pragma once
// Add… and Edit… of the send list: a row's name, frame and repeat interval. OK keeps the
// dialog open, with the reason shown, while the row would be refused.

#include "frame/SendList.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace hexframe {

class SendRowDialog : public QDialog
{
    Q_OBJECT
public:
    // Why the row cannot be taken (nullopt: it can); it may make the row's bytes.
    using Check = std::function<std::optional<QString>(SendRow &)>;

    explicit SendRowDialog(QWidget *parent);

    // Opens (modal to the window, returning at once) with `row` to edit.
    void ask(const QString &title, const SendRow &row, Check check);
    // The row taken by OK.
    const SendRow &row() const { return m_row; }

private:
    void tryAccept();

    QLineEdit *m_name;
    QLineEdit *m_frame;
    QSpinBox *m_repeat;
    QLabel *m_problem;
    Check m_check;
    SendRow m_row;
};

} // namespace hexframe
