// The window's controls in the client area, each at its place and size, and their layout as
// the window grows: the log and the status bar keep to its bottom edge.
#include "app/Main.h"

#include "app/DefaultHandler.h"
#include "app/FrameEditor.h"
#include "app/LogPane.h"
#include "app/LogView.h"
#include "app/Placed.h"
#include "app/PortControls.h"
#include "app/RepeatControls.h"
#include "app/StatusPanels.h"
#include "app/WindowMenus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <vector>

using hexframe::Placed;

void TForm1::createControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setAccessibleName(QStringLiteral("Form1"));
    m_port = new hexframe::PortControls(m_client, this);
    btnSend = Placed<QPushButton>(m_client, "btnSend", {427, 8, 75, 25});
    btnSend->setText(QStringLiteral("Send"));
    btnSend->setEnabled(false);

    m_repeat = new hexframe::RepeatControls(m_client, this);
    Button3 = Placed<QPushButton>(m_client, "Button3", {328, 40, 75, 25});
    Button3->setText(QStringLiteral("Clear"));

    m_editor = new hexframe::FrameEditor(m_client, this);
    Label1 = Placed<QLabel>(m_client, "Label1", {4, 151, 77, 15});
    Label1->setText(QStringLiteral("Reaeived Data"));

    m_log =
        new hexframe::LogPane(m_client, {0, LogTop, ClientWidth, LogHeight}, StatusHeight, this);

    Label29 = Placed<QLabel>(m_client, "Label29", {336, 277, 64, 15});
    Label29->setText(QStringLiteral("发送频率"));
    Label29->hide();
    // StatusBar1 comes last, with its panels once the session is made (StatusPanels).
}

void TForm1::setTabOrder()
{
    const hexframe::PortControls &port = *m_port;
    std::vector<QWidget *> order = {port.cbPort(), m_editor->sendField(), btnSend};
    for (QLineEdit *edit : m_editor->fields())
        order.push_back(edit);
    for (QWidget *w : std::initializer_list<QWidget *>{
             port.cbBaud(), port.btnOpen(), m_log->ListBox1(), port.btnClose(), port.cbDTR(),
             port.cbRTS(), m_repeat->Edit26(), m_repeat->Button1(), m_repeat->Button2(), Button3})
        order.push_back(w);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QMenuBar *menuBar = m_menus->menuBar();
    const int menuHeight = menuBar->sizeHint().height();
    menuBar->setGeometry(0, 0, width(), menuHeight);
    m_client->setGeometry(0, menuHeight, width(), height() - menuHeight);
    // The log and the status bar keep to the client area's bottom edge across the full width.
    const int bottom = m_client->height();
    m_status->StatusBar1()->setGeometry(0, bottom - StatusHeight, width(), StatusHeight);
    m_log->layOut();
}
