#pragma once
// View > Frame Definition…: which frames the frame check looks for. The default frame (26
// bytes, with View > Frame Header's header), one of the examples shipped with hexframe, or a
// definition file of the operator's own. The dialog reads the file picked (on a thread of its
// own: only the newest pick counts), says what the definition says and shows its text; a file
// that does not read is refused with its file, line and reason. OK puts what it shows in force.

#include "frame/FrameDefinition.h"

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace hexframe {

class DefinitionReader;

class DefinitionDialog : public QDialog
{
    Q_OBJECT
public:
    // `defaultFrame` gives the default frame as View > Frame Header has it at the time.
    explicit DefinitionDialog(std::function<DefinitionPtr()> defaultFrame,
                              QWidget *parent = nullptr);

    // Shows the definition in force, read from `path` (empty, and null: the default frame).
    void showInForce(const QString &path, const DefinitionPtr &definition);
    void done(int result) override; // a read still running is dropped

signals:
    // OK: `definition`, read from `path`, in force from now on (empty and null: the default).
    void chosen(const QString &path, const hexframe::DefinitionPtr &definition);

private:
    // The choice at `index` of the list: the default shown at once, a file read.
    void pick(int index);
    void chooseFile();
    // The index of `path` in the list, added as "File: …" when it is in none.
    int indexOf(const QString &path);
    void preview(const DefinitionPtr &definition);
    void refuse(const QString &problem);

    std::function<DefinitionPtr()> m_defaultFrame;
    QComboBox *m_choice = nullptr;
    QPushButton *m_file = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_summary = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    DefinitionReader *m_reader = nullptr;
    QString m_inForceTitle;
    // What OK puts in force: the file's path and what it reads to (none while it is read or
    // when it was refused; the default frame is an empty path and null).
    QString m_path;
    DefinitionPtr m_definition;
    bool m_ready = false;
};

} // namespace hexframe
