#include "app/Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hexframe"));
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
