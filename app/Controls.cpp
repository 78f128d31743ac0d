// The window's controls in the client area, each at its place and size, and their layout as
// the window grows: the log and the status bar keep to its bottom edge.
#include "app/Main.h"

#include "app/DefaultHandler.h"
#include "app/FrameEditor.h"
#include "app/LogView.h"
#include "app/Placed.h"
#include "app/PortControls.h"
#include "app/RepeatControls.h"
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

    ListBox1 = Placed<hexframe::LogView>(m_client, "ListBox1", {0, LogTop, ClientWidth, LogHeight});

    Label29 = Placed<QLabel>(m_client, "Label29", {336, 277, 64, 15});
    Label29->setText(QStringLiteral("发送频率"));
    Label29->hide();

    StatusBar1 = Placed<QStatusBar>(m_client, "StatusBar1", {0, 433, ClientWidth, StatusHeight});
}

void TForm1::setTabOrder()
{
    const hexframe::PortControls &port = *m_port;
    std::vector<QWidget *> order = {port.cbPort(), m_editor->sendField(), btnSend};
    for (QLineEdit *edit : m_editor->fields())
        order.push_back(edit);
    for (QWidget *w : std::initializer_list<QWidget *>{
             port.cbBaud(), port.btnOpen(), ListBox1, port.btnClose(), port.cbDTR(), port.cbRTS(),
             m_repeat->Edit26(), m_repeat->Button1(), m_repeat->Button2(), Button3})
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
    StatusBar1->setGeometry(0, bottom - StatusHeight, width(), StatusHeight);
    layOutLog();
}

void TForm1::layOutLog()
{
    // The log keeps to the client area's bottom edge across the full width; filling the
    // window, it also keeps its top edge where the described window has it.
    const int bottom = m_client->height() - StatusHeight;
    const int top = m_logFills ? std::min(LogTop, bottom - LogHeight) : bottom - LogHeight;
    ListBox1->setGeometry(0, top, width(), bottom - top);
}
