#include "platform/LinuxPlatform.h"
#include "shell/VelloranController.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    // The message view's web engine shares its GL contexts; that must be said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloran"));
    QApplication::setOrganizationDomain(QStringLiteral("velloran.org"));
    // The controller decides: closing the results window quits through it (a run is cancelled first), while
    // an unattended run has no window at all.
    QApplication::setQuitOnLastWindowClosed(false);
    LinuxPlatform platform;
    // The first argument names the running executable by its full path: the schedule agent and the
    // relaunch start it again from anywhere.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args[0] = QCoreApplication::applicationFilePath();
    VelloranController controller(platform, args);
    controller.awakeFromNib();
    if (controller.isTerminated()) return 0;
    controller.quitsEventLoop = true;
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    const int rc = app.exec();
    controller.terminate();  // the loop may also end without the controller (session end)
    return rc;
}
