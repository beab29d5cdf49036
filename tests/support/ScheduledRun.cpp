#include "ScheduledRun.h"

#include <QDir>

QProcessEnvironment scheduledEnvironment(const TestHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.file("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    QDir().mkpath(home.file("tmp"));
    return env;
}

void startScheduled(QProcess& velloran, const TestHome& home)
{
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    velloran.setProcessEnvironment(scheduledEnvironment(home));
    velloran.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    velloran.start(QStringLiteral(VELLORAN_BINARY), {"1"});
}
