// The window's controls in the client area, each at its place and size, and their layout as
// the window grows: the log and the status bar keep to its bottom edge.
#include "app/Main.h"

#include "app/DefaultHandler.h"
#include "app/LogView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <vector>

using hexframe::FrameLength;
using hexframe::Guarded;

namespace {

constexpr std::array<int, FrameLength> EditLefts = {3,   25,  48,  70,  92,  114, 137, 159, 181,
                                                    204, 226, 248, 270, 293, 315, 337, 359, 382,
                                                    404, 426, 449, 471, 493, 515, 538, 562};
constexpr std::array<int, FrameLength> LabelLefts = {5,   27,  50,  72,  94,  117, 139, 162, 184,
                                                     206, 229, 251, 273, 296, 318, 340, 363, 385,
                                                     407, 430, 452, 475, 497, 519, 542, 564};
constexpr std::array<const char *, FrameLength> DefaultBytes = {
    "AA", "00", "03", "E9", "01", "00", "00", "01", "00", "00", "00", "00", "00",
    "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00", "98"};

// The caption "nn" of the label over byte nn-1 belongs to these label names.
int LabelNumberForByte(int index)
{
    if (index < 15)
        return index + 3; // "01".."15": Label3..Label17
    if (index < 22)
        return index + 7; // "16".."22": Label22..Label28
    return 43 - index;    // "23".."26": Label21..Label18
}

template <class W> W *Make(QWidget *parent, const char *name, QRect geometry)
{
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

void TForm1::createControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setAccessibleName(QStringLiteral("Form1"));
    cbBaud = Make<QComboBox>(m_client, "cbBaud", {8, 8, 61, 23});
    cbBaud->setEditable(true);
    cbBaud->setInsertPolicy(QComboBox::NoInsert);
    cbBaud->addItems({"4800", "9600", "19200", "38400", "57600"});
    cbBaud->setEditText(QStringLiteral("9600"));

    cbPort = Make<QComboBox>(m_client, "cbPort", {72, 8, 60, 23});
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->addItems({"COM1", "COM2", "COM3", "COM4"});
    cbPort->setEditText(QStringLiteral("COM1"));

    cbDTR = Make<QCheckBox>(m_client, "cbDTR", {141, 11, 49, 17});
    cbDTR->setText(QStringLiteral("DTR"));
    cbDTR->setChecked(true);
    cbRTS = Make<QCheckBox>(m_client, "cbRTS", {200, 11, 49, 17});
    cbRTS->setText(QStringLiteral("RTS"));
    cbRTS->setChecked(false);

    btnOpen = Make<QPushButton>(m_client, "btnOpen", {257, 8, 75, 25});
    btnOpen->setText(QStringLiteral("Open COM"));
    btnClose = Make<QPushButton>(m_client, "btnClose", {342, 8, 75, 25});
    btnClose->setText(QStringLiteral("Close"));
    btnSend = Make<QPushButton>(m_client, "btnSend", {427, 8, 75, 25});
    btnSend->setText(QStringLiteral("Send"));
    btnSend->setEnabled(false);

    Label30 = Make<QLabel>(m_client, "Label30", {16, 44, 36, 15});
    Label30->setText(QStringLiteral("Speed:"));
    Edit26 = Make<QLineEdit>(m_client, "Edit26", {60, 40, 61, 23});
    Edit26->setText(QStringLiteral("100"));
    Button1 = Make<QPushButton>(m_client, "Button1", {144, 40, 75, 25});
    Button1->setText(QStringLiteral("Timer"));
    Button1->setEnabled(false);
    Button2 = Make<QPushButton>(m_client, "Button2", {240, 40, 75, 25});
    Button2->setText(QStringLiteral("Stop"));
    Button2->setEnabled(false);
    Button3 = Make<QPushButton>(m_client, "Button3", {328, 40, 75, 25});
    Button3->setText(QStringLiteral("Clear"));

    for (int i = 0; i < int(FrameLength); ++i) {
        const QByteArray labelName = "Label" + QByteArray::number(LabelNumberForByte(i));
        auto *label = Make<QLabel>(m_client, labelName.constData(), {LabelLefts[i], 66, 12, 15});
        label->setText(QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        ByteLabels[i] = label;

        const QByteArray editName = "Edit" + QByteArray::number(i);
        auto *edit = Make<QLineEdit>(m_client, editName.constData(), {EditLefts[i], 82, 23, 23});
        edit->setMaxLength(2);
        edit->setText(QLatin1String(DefaultBytes[i]));
        // Two digits must fit in 23 pixels: take back the frame's inner margins.
        edit->setTextMargins(-2, 0, -2, 0);
        edit->setAlignment(Qt::AlignCenter);
        // The byte index; the checksum field keeps Tag 0, which nothing reads.
        edit->setProperty("Tag", i == int(hexframe::ChecksumIndex) ? 0 : i);
        edit->installEventFilter(this);
        ByteEdits[i] = edit;
    }
    for (int i = 0; i < int(hexframe::ChecksumIndex); ++i) {
        QLineEdit *edit = ByteEdits[i];
        connect(edit, &QLineEdit::textChanged, this,
                Guarded([this, edit](const QString &) { Edit0Change(edit); }));
    }
    connect(ByteEdits[hexframe::ChecksumIndex], &QLineEdit::textChanged, this,
            Guarded([this](const QString &) { Edit25Change(); }));

    Label2 = Make<QLabel>(m_client, "Label2", {5, 111, 55, 15});
    Label2->setText(QStringLiteral("Send Data"));
    EditSend = Make<QLineEdit>(m_client, "EditSend", {1, 127, 583, 23});
    Label1 = Make<QLabel>(m_client, "Label1", {4, 151, 77, 15});
    Label1->setText(QStringLiteral("Reaeived Data"));

    ListBox1 = Make<hexframe::LogView>(m_client, "ListBox1", {0, LogTop, ClientWidth, LogHeight});

    Label29 = Make<QLabel>(m_client, "Label29", {336, 277, 64, 15});
    Label29->setText(QStringLiteral("发送频率"));
    Label29->hide();

    StatusBar1 = Make<QStatusBar>(m_client, "StatusBar1", {0, 433, ClientWidth, StatusHeight});
}

void TForm1::setTabOrder()
{
    std::vector<QWidget *> order = {cbPort, EditSend, btnSend};
    for (QLineEdit *edit : ByteEdits)
        order.push_back(edit);
    for (QWidget *w : std::initializer_list<QWidget *>{cbBaud, btnOpen, ListBox1, btnClose, cbDTR,
                                                       cbRTS, Edit26, Button1, Button2, Button3})
        order.push_back(w);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int menuHeight = m_menuBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, width(), menuHeight);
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
