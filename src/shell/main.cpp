#include "platform/LinuxPlatform.h"
#include "shell/VelloranController.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloran"));
    QApplication::setOrganizationDomain(QStringLiteral("velloran.org"));
    QApplication::setQuitOnLastWindowClosed(false);  // closing the results window leaves it running
    LinuxPlatform platform;
    VelloranController controller(platform, QCoreApplication::arguments());
    controller.awakeFromNib();
    if (controller.isTerminated()) return 0;
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    int rc = app.exec();
    controller.terminate();
    return rc;
}
