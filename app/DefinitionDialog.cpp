/*
 * Lets the operator pick a frame definition, previews it and hands it over with the chosen signal.
 * A pick of a file goes to DefinitionReader, whose answer arrives later in preview or refuse; the
 * default frame is previewed at once. m_path, m_definition and m_ready together hold what OK would
 * put in force, and OK stays disabled from the start of a read until a preview succeeds. Whatever
 * replaces the pick without a new read must drop the running one first.
 */
#include "app/DefinitionDialog.h"

#include "app/Named.h"

#include "app/DefinitionFiles.h"
#include "app/DefinitionText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace hexframe {

DefinitionDialog::DefinitionDialog(std::function<DefinitionPtr()> defaultFrame, QWidget *parent)
    : QDialog(parent), m_defaultFrame(std::move(defaultFrame))
{
    setObjectName(QStringLiteral("DefinitionDialog"));
    setAccessibleName(QStringLiteral("Frame Definition"));
    setWindowTitle(QStringLiteral("Frame Definition"));

    m_reader = new DefinitionReader(this);
    m_reader->setObjectName(QStringLiteral("definitionReader"));
    // The path that comes with the answer is ignored here and below, so a read that no longer
    // matters has to be dropped, or its answer would overwrite the preview.
    connect(m_reader, &DefinitionReader::definitionRead, this,
            [this](const QString &, const DefinitionPtr &definition) { preview(definition); });
    connect(m_reader, &DefinitionReader::refused, this,
            [this](const QString &, const QString &problem) { refuse(problem); });

    m_choice = Named(new QComboBox(this), "definitionChoice", QStringLiteral("Frame definition"));
    m_choice->addItem(QStringLiteral("Default frame (26 bytes, header from View > Frame Header)"),
                      QString());
    for (const QString &path : ExampleDefinitions()) {
        m_choice->addItem(QStringLiteral("Example: ") + QFileInfo(path).completeBaseName(), path);
        m_choice->setItemData(m_choice->count() - 1, QDir::toNativeSeparators(path),
                              Qt::ToolTipRole);
    }
    auto *choiceLabel = Named(new QLabel(QStringLiteral("&Frames by:"), this),
                              "definitionChoiceLabel", QStringLiteral("Frames by"));
    choiceLabel->setBuddy(m_choice);
    m_file = Named(new QPushButton(QStringLiteral("Other F&ile..."), this), "definitionFile",
                   QStringLiteral("Other File"));
    m_file->setToolTip(QStringLiteral("A frame definition file of your own (*.toml)"));

    m_status = Shown(new QLabel(this), "definitionStatus", QStringLiteral("Definition status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();

    auto *summaryLabel = Named(new QLabel(QStringLiteral("What it says:"), this),
                               "definitionSummaryLabel", QStringLiteral("What it says"));
    m_summary =
        Shown(new QLabel(this), "definitionSummary", QStringLiteral("What the definition says"));
    m_summary->setWordWrap(true);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *textLabel = Named(new QLabel(QStringLiteral("Its &text:"), this), "definitionTextLabel",
                            QStringLiteral("Its text"));
    m_text = Named(new QPlainTextEdit(this), "definitionText", QStringLiteral("Definition text"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = font();
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("Monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_text->setFont(mono);
    textLabel->setBuddy(m_text);

    m_buttons = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                      "definitionButtons", QStringLiteral("Dialog buttons"));
    Named(m_buttons->button(QDialogButtonBox::Ok), "acceptDefinition", QStringLiteral("OK"));
    Named(m_buttons->button(QDialogButtonBox::Cancel), "cancelDefinition",
          QStringLiteral("Cancel"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_ready)
            return;
        emit chosen(m_path, m_definition);
        accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *row = new QHBoxLayout;
    row->addWidget(choiceLabel);
    row->addWidget(m_choice, 1);
    row->addWidget(m_file);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_status);
    layout->addWidget(summaryLabel);
    layout->addWidget(m_summary);
    layout->addWidget(textLabel);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_buttons);

    // Connected only after the list is filled: the first item added to an empty combo box becomes
    // the current one, which would call pick while the dialog is still being built.
    connect(m_choice, &QComboBox::currentIndexChanged, this, [this](int index) { pick(index); });
    connect(m_file, &QPushButton::clicked, this, [this] { chooseFile(); });
    resize(640, 520);
}

// A null definition means the default frame: it is previewed, but m_path stays empty and
// m_definition null. Both are set before preview runs, because preview looks at m_path to decide
// whether to store what it is given.
void DefinitionDialog::showInForce(const QString &path, const DefinitionPtr &definition)
{
    m_reader->drop();
    const DefinitionPtr shown = definition ? definition : m_defaultFrame();
    m_inForceTitle = DefinitionTitle(*shown);
    {
        // Without this, the new index would call pick, which clears m_definition and reads the
        // file again, although the definition is already at hand.
        const QSignalBlocker quiet(m_choice);
        m_choice->setCurrentIndex(indexOf(definition ? path : QString()));
    }
    m_path = definition ? path : QString();
    m_definition = definition;
    preview(shown);
}

int DefinitionDialog::indexOf(const QString &path)
{
    const int found = m_choice->findData(path);
    if (found >= 0)
        return found;
    m_choice->addItem(QStringLiteral("File: ") + QFileInfo(path).fileName(), path);
    m_choice->setItemData(m_choice->count() - 1, QDir::toNativeSeparators(path), Qt::ToolTipRole);
    return m_choice->count() - 1;
}

// Forgets the previous definition at once, so that OK cannot pair the new path with the old
// content. An index below 0 means that nothing is selected and changes nothing.
void DefinitionDialog::pick(int index)
{
    if (index < 0)
        return;
    m_path = m_choice->itemData(index).toString();
    m_definition.reset();
    if (m_path.isEmpty()) {
        m_reader->drop();
        preview(m_defaultFrame());
        return;
    }
    m_ready = false;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    ShowText(m_summary, QString());
    m_text->clear();
    ShowText(m_status, QStringLiteral("Reading %1...").arg(QFileInfo(m_path).fileName()));
    m_status->show();
    m_reader->read(m_path);
}

void DefinitionDialog::chooseFile()
{
    QString folder = QFileInfo(m_path).path();
    // With the default frame there is no file to take a folder from, so the first example's folder
    // is offered.
    if (m_path.isEmpty()) {
        const QStringList examples = ExampleDefinitions();
        folder = examples.isEmpty() ? QString() : QFileInfo(examples.front()).path();
    }
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Frame Definition File"), folder,
                                     QStringLiteral("Frame definitions (*.toml);;All files (*)"));
    if (path.isEmpty())
        return;
    // Cleaning gives "/a/./b.toml" and "/a/b.toml" the same spelling, so that indexOf can find an
    // entry it already added. If that entry is the current one, setCurrentIndex would emit
    // nothing, and pick has to be called directly.
    const int index = indexOf(QDir::cleanPath(path));
    if (index == m_choice->currentIndex())
        pick(index); // read again: it may have changed
    else
        m_choice->setCurrentIndex(index);
}

void DefinitionDialog::preview(const DefinitionPtr &definition)
{
    // The default frame is put in force as "none chosen", so that it follows the header.
    if (!m_path.isEmpty())
        m_definition = definition;
    m_ready = true;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
    ShowText(m_status, QString());
    m_status->hide();
    ShowText(m_summary, (QStringList{DefinitionTitle(*definition)} + DefinitionSummary(*definition))
                            .join(QLatin1Char('\n')));
    m_text->setPlainText(QString::fromStdString(definition->source));
}

// m_path keeps the refused file, so chooseFile opens in its folder and choosing it again rereads
// it. The title named below was taken in showInForce, and the definition in force is not touched
// from here.
void DefinitionDialog::refuse(const QString &problem)
{
    m_ready = false;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    ShowText(m_summary, QString());
    m_text->clear();
    ShowText(m_status, problem + QStringLiteral("\nThe definition in force stays: ") +
                           m_inForceTitle + QLatin1Char('.'));
    m_status->show();
}

// QDialog's accept and reject both end here, so this one drop covers OK, Cancel and closing the
// window, and no late answer reaches a closed dialog.
void DefinitionDialog::done(int result)
{
    m_reader->drop();
    QDialog::done(result);
}

} // namespace hexframe
