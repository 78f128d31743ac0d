#pragma once
// View > Frame Definition... as the operator uses it: the dialog opened from the menu, a file
// picked with its file button, OK pressed.

#include "app/DefinitionDialog.h"
#include "app/DefinitionFiles.h"
#include "app/Main.h"
#include "support/FileDialog.h"
#include "support/WaitUntil.h"
#include "testsupport/Find.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

// The file of the definition in force (empty: the default frame), as the dialog shows it when
// it is opened: then closed with Cancel.
inline QString DefinitionFileShown(TForm1 &form)
{
    Find<QAction>(form, QStringLiteral("actionFrameDefinition"))->trigger();
    auto *dialog = Find<hexframe::DefinitionDialog>(form, QStringLiteral("DefinitionDialog"));
    if (!dialog->isVisible())
        return QStringLiteral("(no dialog)");
    QString file =
        Find<QComboBox>(*dialog, QStringLiteral("definitionChoice"))->currentData().toString();
    QTest::mouseClick(Find<QPushButton>(*dialog, QStringLiteral("cancelDefinition")),
                      Qt::LeftButton);
    return file;
}

// The definition file `path` chosen and put in force; false when a step did not go through.
inline bool ChooseDefinitionFile(TForm1 &form, const QString &path)
{
    Find<QAction>(form, QStringLiteral("actionFrameDefinition"))->trigger();
    auto *dialog = Find<hexframe::DefinitionDialog>(form, QStringLiteral("DefinitionDialog"));
    if (!dialog->isVisible() ||
        !ClickAnsweringFile(Find<QPushButton>(*dialog, QStringLiteral("definitionFile")), path))
        return false;
    const auto *reader = Find<hexframe::DefinitionReader>(*dialog, "definitionReader");
    auto *ok = Find<QPushButton>(*dialog, QStringLiteral("acceptDefinition"));
    if (!WaitUntil([&] { return reader->pending() == 0; }, 10000) || !ok->isEnabled())
        return false;
    QTest::mouseClick(ok, Qt::LeftButton);
    return !dialog->isVisible();
}
