// qzrmbus: M-Bus master for the QZR electricity meter. One window, Form1;
// closing it ends the program. No command-line arguments.

#include "Qzrmain.h"
#include "application.h"
#include "desktop.h"

int main(int argc, char *argv[])
{
    TQzrApplication app(argc, argv);
    // One look on every desktop, the one the window's geometry was checked in.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Its fonts, Qt's German texts and its icon, whatever the system has.
    SetUpDesktopApplication();
    TForm1 Form1;
    Form1.show();
    return app.exec();
}
