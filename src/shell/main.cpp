#include "platform/LinuxPlatform.h"
#include "shell/Startup.h"
#include "shell/StopSignals.h"
#include "shell/VelloranController.h"

#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

// The web engine's helper refuses to start sandboxed as root, which would end the program at once. The message
// view runs no script and loads nothing remote, so as root it goes without the sandbox; the user is told once.
// A flag the user already gives is kept; ours is added to it.
void allowTheEngineToStartAsRoot()
{
    if (geteuid() != 0 && getuid() != 0) return;
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.split(' ').contains("--no-sandbox")) return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? "--no-sandbox" : flags + " --no-sandbox");
    std::fputs("Velloran: started as root, so the message view's web engine runs without its sandbox "
               "(the view runs no scripts and loads nothing remote).\n",
               stderr);
}

// A scheduled run needs no display: the user's service manager may run it before any desktop, or with none at
// all. It then runs on the offscreen platform, and still logs (standard error) and notifies (over D-Bus).
void runOffscreenWithoutADisplay(int argc, char* argv[])
{
    if (argc < 2 || scheduledRunArgument(QString::fromLocal8Bit(argv[1])).value_or(0) == 0) return;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace

int main(int argc, char* argv[])
{
    // Making the application and its windows takes a while: a stop meanwhile is told, not a silent kill.
    catchStopSignals();
    allowTheEngineToStartAsRoot();
    runOffscreenWithoutADisplay(argc, argv);
    // The engine reports its set-up at every start; only its warnings are worth standard error. QT_LOGGING_RULES
    // still turns the report on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false\n"
                                                    "qt.webenginecontext.info=false"));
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
    routeStopSignals(&controller, [&controller](const QString& name) { controller.stopBySignal(name); });
    controller.awakeFromNib();
    if (controller.isTerminated()) return controller.exitStatus;
    controller.quitsEventLoop = true;
    QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
    const int rc = app.exec();
    controller.terminate();  // the loop may also end without the controller (session end)
    return rc;
}
