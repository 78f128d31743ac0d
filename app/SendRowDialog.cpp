/*
 * Edits one send list row in a dialog that can be asked again and again. ask() fills the fields
 * and stores the caller's check, then returns while the dialog is open. OK leads to tryAccept(),
 * which builds a row from the fields and passes it to the check; a refusal shows the reason, and a
 * pass stores the row for row() and closes the dialog.
 */
#include "app/SendRowDialog.h"

#include "app/Named.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace hexframe {

SendRowDialog::SendRowDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SendRowDialog"));
    m_name = Named(new QLineEdit(this), "rowName", tr("Name"));
    m_name->setMaxLength(int(SendList::MaxNameLength));
    m_frame = Named(new QLineEdit(this), "rowFrame", tr("Frame"));
    m_frame->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_frame->setPlaceholderText(tr("hex bytes, as 01 03 00 00 00 0A ?? ??"));
    m_frame->setMinimumWidth(360);
    m_repeat = Named(new QSpinBox(this), "rowRepeat", tr("Repeat every"));
    // The lowest value, 0, shows the special text instead of a number and means no repeat.
    m_repeat->setRange(0, int(SendList::MaxRepeat));
    m_repeat->setSpecialValueText(tr("none: sent once"));
    m_repeat->setSuffix(tr(" ms"));
    m_problem = Shown(new QLabel(this), "rowProblem", tr("Problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #c01c28"));
    m_problem->hide();
    auto *hint = Shown(new QLabel(this), "rowHint", tr("Hint"),
                       tr("The checksum's bytes are written for you (?? reads well); write "
                          "each as !XX to send it as it stands."));
    hint->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("acceptRow"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelRow"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(tr("Cancel"));
    auto *form = new QFormLayout;
    // The buddy gives the label's Alt key the field to focus. The fields must have their
    // accessible names by now, because the labels reuse them.
    const auto label = [this](const QString &text, const char *name, QWidget *buddy) {
        auto *l = Named(new QLabel(text, this), name, buddy->accessibleName());
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label(tr("&Name:"), "rowNameLabel", m_name), m_name);
    form->addRow(label(tr("&Frame:"), "rowFrameLabel", m_frame), m_frame);
    form->addRow(label(tr("&Repeat every:"), "rowRepeatLabel", m_repeat), m_repeat);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    // OK goes to tryAccept() rather than accept(), so the dialog closes only after the check has
    // passed.
    connect(buttons, &QDialogButtonBox::accepted, this, &SendRowDialog::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void SendRowDialog::ask(const QString &title, const SendRow &row, Check check)
{
    setWindowTitle(title);
    setAccessibleName(title);
    // Must hold a callable check, because tryAccept() calls it without testing.
    m_check = std::move(check);
    m_name->setText(QString::fromStdString(row.name));
    m_frame->setText(QString::fromStdString(row.text));
    m_repeat->setValue(int(row.repeat));
    // A reason left from an earlier ask() does not belong to this row.
    m_problem->hide();
    m_name->setFocus();
    m_name->selectAll();
    open();
}

void SendRowDialog::tryAccept()
{
    // Starts from a blank row: whatever else the row given to ask() held is not carried over, and
    // the check may fill it in.
    SendRow row;
    row.name = m_name->text().trimmed().toStdString();
    row.text = m_frame->text().trimmed().toStdString();
    row.repeat = std::uint32_t(m_repeat->value());
    if (const std::optional<QString> problem = m_check(row)) {
        ShowText(m_problem, *problem);
        m_problem->show();
        return;
    }
    // Stored before accept(), whose signals may lead a listener to read row(). A refused row never
    // gets here, so row() keeps the last one taken.
    m_row = std::move(row);
    accept();
}

} // namespace hexframe
