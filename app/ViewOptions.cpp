// The View menu's frame choices: the frame check, its definition and the default frame's
// header byte, each kept in the settings as it is made (the log's options are the log pane's:
// LogPane.h).
#include "app/Main.h"

#include "app/HexText.h"

#include "app/DefinitionFiles.h"
#include "app/DefinitionText.h"
#include "app/LogPane.h"
#include "app/LogView.h"
#include "app/StatusPanels.h"
#include "app/WindowMenus.h"
#include "frame/HexByteText.h"

#include <QInputDialog>
#include <QLineEdit>

#include <stdexcept>

using hexframe::HexText;
using hexframe::View;

void TForm1::setFrameCheck(bool on)
{
    m_settings.write(hexframe::settings::FrameCheck, on);
    m_menus->showFrameCheck(on);
    m_status->setFrameCountsShown(on);
    m_log->ListBox1()->setFrameMarksShown(on);
    m_session->setFrameCheck(on);
}

void TForm1::setFrameHeader(std::optional<std::uint8_t> header)
{
    m_settings.write(hexframe::settings::FrameHeader,
                     header ? HexText(*header) : QStringLiteral("none"));
    m_session->setFrameHeader(header);
    showFrameHeader();
}

void TForm1::useDefinition(const QString &path, const hexframe::DefinitionPtr &definition)
{
    m_session->setDefinition(definition, path); // showDefinition() follows its signal
    m_settings.write(hexframe::settings::DefinitionFile, m_session->definitionFile());
}

void TForm1::showDefinition()
{
    m_status->showDefinition();
    // View > Frame Header is the default frame's: another definition gives its own header.
    const bool own = !m_session->chosenDefinition();
    const QString tip =
        own ? QString()
            : QStringLiteral("The frame definition in force (%1) gives the header; View > Frame "
                             "Definition... chooses the default frame again")
                  .arg(hexframe::DefinitionTitle(*m_session->definition()));
    m_menus->showHeaderChoice(own, tip);
}

void TForm1::readDefinitionAtStart(const QString &path)
{
    if (path.isEmpty()) {
        m_definitionReader->drop();
        useDefinition({}, nullptr);
        return;
    }
    m_definitionReader->read(path);
}

void TForm1::showFrameHeader()
{
    m_menus->showFrameHeader(m_session->frameHeader());
}

void TForm1::chooseHeaderByte()
{
    const std::uint8_t current =
        m_session->frameHeader().value_or(hexframe::FrameScanner::DefaultHeader);
    bool accepted = false;
    const QString text =
        QInputDialog::getText(this, QStringLiteral("Frame Header"),
                              QStringLiteral("The byte every frame starts with (two hex digits):"),
                              QLineEdit::Normal, HexText(current), &accepted);
    if (!accepted) {
        showFrameHeader(); // the menu's check marks back as they were
        return;
    }
    const auto byte = hexframe::ParseHexByte(View(text.trimmed()));
    if (!byte) {
        showFrameHeader();
        throw std::invalid_argument("'" + text.toStdString() + "' is not a hex byte");
    }
    setFrameHeader(*byte);
}
