#include "session/Settings.h"

#include "app/DevicesDialog.h"
#include "app/HexText.h"
#include "app/LineSettingsDialog.h"
#include "app/LogPane.h"
#include "app/Main.h"
#include "app/PlotDock.h"
#include "app/SendListDock.h"
#include "app/WindowMenus.h"
#include "frame/HexByteText.h"
#include "serial/LineSettingsText.h"

void TForm1::useSettings(QSettings *store)
{
    namespace settings = hexframe::settings;
    m_settings = hexframe::Settings(); // not written back while they are being read
    if (store) {
        const hexframe::Settings kept(store);
        setFrameCheck(kept.read(settings::FrameCheck));
        const QString header = kept.read(settings::FrameHeader);
        if (header == QLatin1String("none"))
            setFrameHeader(std::nullopt);
        else if (const auto byte = hexframe::ParseHexByte(hexframe::View(header)))
            setFrameHeader(*byte);
        // Read on a thread of its own: the default frame until it is in.
        readDefinitionAtStart(kept.read(settings::DefinitionFile));
        m_log->setTimestamps(kept.read(settings::Timestamps));
        m_log->setFollowNewLines(kept.read(settings::FollowNewLines));
        m_log->setLogFillsWindow(kept.read(settings::LogFillsWindow));
        for (int port = 1; port <= hexframe::DevicesDialog::Ports; ++port)
            setDevice(port, kept.read(settings::Device(port)));
        setReconnect(kept.read(settings::Reconnect));
        setLineSettings(hexframe::LineSettingsFrom(
            kept.read(settings::Parity), kept.read(settings::DataBits),
            kept.read(settings::StopBits), kept.read(settings::FlowControl)));
        // Only offered for Reload: answering is off at each start.
        m_session->autoReply().setLastFile(kept.read(settings::RulesFile));
        // The send list: its place, whether it shows, and its file, read on a thread of its
        // own (a file that does not read is refused once the window shows).
        m_sendList->setPlace(
            hexframe::SendListDock::PlaceFromName(kept.read(settings::SendListPlace)));
        m_menus->showSendList(kept.read(settings::SendListShown));
        m_sendList->openAtStart(kept.read(settings::SendListFile));
        m_plot->setUnticked(kept.read(settings::PlotUnticked));
        m_menus->showPlot(kept.read(settings::PlotShown));
    }
    m_settings = hexframe::Settings(store);
}
