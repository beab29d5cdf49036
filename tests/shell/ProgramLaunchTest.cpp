// The real program, started as a user or the schedule would start it, each run in its own home folder.
#include "TestHome.h"
#include "store/Sqlite.h"
#include "store/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <functional>

namespace {

const int kStartTimeoutMs = 30000;

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString prefsFile(const TestHome& home) { return home.file("Library/Preferences/org.velloran.Velloran.plist"); }

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writePrefs(const TestHome& home, const QVariantMap& values)
{
    QDir().mkpath(QFileInfo(prefsFile(home)).absolutePath());
    UserDefaults prefs(prefsFile(home));
    for (auto it = values.begin(); it != values.end(); ++it) prefs.setValue(it.key(), it.value());
    ASSERT_TRUE(prefs.synchronize());
}

bool hasEmailTable(const QString& dbFile)
{
    if (!QFileInfo::exists(dbFile)) return false;
    Database db;
    if (db.open(dbFile, SQLITE_OPEN_READONLY) != SQLITE_OK) return false;
    bool found = false;
    db.exec("SELECT name FROM sqlite_master WHERE type='table' AND name='email'", [&](const Row&) {
        found = true;
        return 0;
    });
    return found;
}

QStringList workingFolders(const TestHome& home)
{
    return QDir(home.file("tmp")).entryList({"velloran_*"}, QDir::Dirs);
}

// One run of the program in the given home; killed when the test ends.
class Velloran {
public:
    explicit Velloran(const TestHome& home, const QStringList& args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("TMPDIR", home.file("tmp"));  // the working folders stay inside the test home
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
        env.remove("DBUS_SESSION_BUS_ADDRESS");  // no desktop notifications from tests
        QDir().mkpath(home.file("tmp"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VELLORAN_BINARY), args);
    }
    ~Velloran()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(kStartTimeoutMs);
    }
    QProcess process;
};

}  // namespace

TEST(ProgramLaunch, MissingDatabaseFileIsCreatedWithItsSchema)
{
    TestHome home;
    const QString dbFile = home.file("mail/archive.db");
    QDir().mkpath(home.file("mail"));
    writePrefs(home, {{"dbPath", dbFile}});
    Velloran velloran(home);
    ASSERT_TRUE(velloran.process.waitForStarted(kStartTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return hasEmailTable(dbFile); }, kStartTimeoutMs));
    EXPECT_EQ(velloran.process.state(), QProcess::Running);
}

TEST(ProgramLaunch, FirstStartWritesThePreferencesFile)
{
    TestHome home;
    Velloran velloran(home);
    ASSERT_TRUE(velloran.process.waitForStarted(kStartTimeoutMs));
    const QStringList keys = {"dbPath",       "schedDateValue",     "scheddays",       "bodyFont",
                              "listFont",     "hoursStep",          "hoursState",      "leaveLogState",
                              "showOnStartupState", "diskAccessState", "dateFormat",   "separator",
                              "sortOrder",    "sortFieldRow",       "sortFieldCol",    "launchAttachments",
                              "setByDay",     "schedMonth",         "schedMday"};
    UserDefaults written(prefsFile(home));
    const bool complete = waitUntil(
        [&] {
            if (!written.load()) return false;
            for (const auto& k : keys)
                if (!written.containsStored(k)) return false;
            return true;
        },
        kStartTimeoutMs);
    for (const auto& k : keys) EXPECT_TRUE(written.containsStored(k)) << k.toStdString();
    ASSERT_TRUE(complete);
    EXPECT_EQ(written.integer("showOnStartupState"), 1);  // no database yet: the guide shows
    EXPECT_EQ(written.string("dbPath"), QString());
}

TEST(ProgramLaunch, UnattendedRunWithoutScheduleEndsAtOnceAndTouchesNothing)
{
    TestHome home;
    const QString dbFile = home.file("archive.db");
    writePrefs(home, {{"dbPath", dbFile}});
    const QByteArray prefsBefore = fileBytes(prefsFile(home));
    Velloran velloran(home, {"1"});
    ASSERT_TRUE(velloran.process.waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(velloran.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(velloran.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dbFile));
    EXPECT_EQ(fileBytes(prefsFile(home)), prefsBefore);
    EXPECT_TRUE(workingFolders(home).isEmpty());
}

TEST(ProgramLaunch, SecondCopyQuitsAndTheFirstGoesOn)
{
    TestHome home;
    writePrefs(home, {{"dbPath", home.file("archive.db")}});
    Velloran first(home);
    ASSERT_TRUE(first.process.waitForStarted(kStartTimeoutMs));
    // The first copy holds the lock once it has made its working folder.
    ASSERT_TRUE(waitUntil([&] { return workingFolders(home).size() == 1; }, kStartTimeoutMs));

    Velloran second(home);
    ASSERT_TRUE(second.process.waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(workingFolders(home).size(), 1);  // the second quit before making its own
}
