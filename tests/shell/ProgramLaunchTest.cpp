// The real program, started as a user or the schedule would start it, each run in its own home folder.
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "shell/VelloranController.h"
#include "ui_settingsPanel.h"
#include "store/Sqlite.h"
#include "store/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace {

const int kStartTimeoutMs = kHangGuardMs;

// The started program is polled less often than a window would be.
const int kPollMs = 50;

QString prefsFile(const TestHome& home) { return home.file("Library/Preferences/org.velloran.Velloran.plist"); }

void writePrefs(const TestHome& home, const QVariantMap& values)
{
    QDir().mkpath(QFileInfo(prefsFile(home)).absolutePath());
    UserDefaults prefs(prefsFile(home));
    for (auto it = values.begin(); it != values.end(); ++it) prefs.setValue(it.key(), it.value());
    ASSERT_TRUE(prefs.synchronize());
}

QStringList workingFolders(const TestHome& home)
{
    return QDir(home.file("tmp")).entryList({"velloran_*"}, QDir::Dirs);
}

// How the tests start the program: offscreen, in the test's home, with the web engine's flags of the tests.
QProcessEnvironment launchEnvironment(const TestHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.file("tmp"));  // the working folders stay inside the test home
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // no desktop notifications from tests
    QDir().mkpath(home.file("tmp"));
    return env;
}

// One run of the program in the given home; killed when the test ends.
class Velloran {
public:
    explicit Velloran(const TestHome& home, const QStringList& args = {})
        : Velloran(launchEnvironment(home), args, QProcess::ForwardedErrorChannel)
    {
    }
    Velloran(const QProcessEnvironment& env, const QStringList& args, QProcess::ProcessChannelMode channels)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(channels);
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

// The processes whose parent is pid and whose program name starts with prefix (as the kernel keeps it: at
// most 15 characters).
int childrenNamed(qint64 pid, const QByteArray& prefix)
{
    int found = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses, so it ends at the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == pid && line.mid(open + 1, close - open - 1).startsWith(prefix))
            ++found;
    }
    return found;
}

}  // namespace

// The schema as the archive's own open makes it, for comparing what the program wrote.
QStringList schemaOf(const QString& dbFile)
{
    QStringList rows;
    Database db;
    if (db.open(dbFile, SQLITE_OPEN_READONLY) != SQLITE_OK) return rows;
    db.exec("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name", [&](const Row& r) {
        rows.append(QString::fromUtf8(r.bytes(0) + "|" + r.bytes(1) + "|" + r.bytes(2) + "|" + r.bytes(3)));
        return 0;
    });
    return rows;
}

TEST(ProgramLaunch, DatabaseNamedByThePreferencesGetsItsSchema)
{
    TestHome home;
    QStringList reference;
    {
        PlatformDouble p;
        VelloranController c(p, {"velloran"});
        c.settingsUi->dbPath->setText(home.file("reference.db"));
        c.openDatabase();
        reference = schemaOf(home.file("reference.db"));
        ASSERT_FALSE(reference.isEmpty());
    }
    // A named file that is missing is never made (OpeningAndQuitting tests that start); an empty one is.
    struct Case { const char* name; bool exists; };
    for (const Case& c : {Case{"empty file", true}}) {
        const QString dbFile = home.file(QString("mail/%1.db").arg(c.exists ? "empty" : "missing"));
        QDir().mkpath(home.file("mail"));
        if (c.exists) home.write(QString("mail/empty.db"), "");
        writePrefs(home, {{"dbPath", dbFile}});
        Velloran velloran(home);
        ASSERT_TRUE(velloran.process.waitForStarted(kStartTimeoutMs));
        // Read a copy, so that no lock of ours ever stands in the program's way while it writes.
        const auto schemaNow = [&] {
            const QString copy = home.file("mail/copy.db");
            QFile::remove(copy);
            QFile::copy(dbFile, copy);
            return schemaOf(copy);
        };
        waitUntil([&] { return schemaNow() == reference; }, kStartTimeoutMs, kPollMs);
        EXPECT_EQ(schemaNow().join("\n").toStdString(), reference.join("\n").toStdString()) << c.name;
        EXPECT_EQ(velloran.process.state(), QProcess::Running) << c.name;
    }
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
        kStartTimeoutMs, kPollMs);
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

// Another program holds a read transaction on the archive for longer than a statement waits. Nobody is there
// to answer an alert: the scheduled run says why it could not archive in the store log and Velloran.log and
// ends with a failure status, after a bounded wait.
TEST(ProgramLaunch, UnattendedRunOnABusyArchiveLogsWhyAndEndsWithAFailure)
{
    TestHome home;
    const QString dbFile = home.file("archive.db");
    {
        PlatformDouble p;
        VelloranController setup(p, {"velloran"});
        setup.settingsUi->dbPath->setText(dbFile);
        setup.openDatabase();
        setup.selectedAccounts = {"IMAP-work@example.com"};
        setup.settingsUi->leaveLogCheck->setChecked(true);  // the store log stays beside the archive
        setup.savePreferences();
        ASSERT_FALSE(setup.readOnlyDatabase);
    }
    home.write("Library/LaunchAgents/velloran.schedule.plist", "<plist/>");
    Database other;
    ASSERT_EQ(other.open(dbFile), SQLITE_OK);
    ASSERT_EQ(other.exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(other.exec("SELECT COUNT(*) FROM settings", [](const Row&) { return 0; }), SQLITE_OK);

    Velloran velloran(home, {"1"});
    ASSERT_TRUE(velloran.process.waitForFinished(4 * Database::kBusyTimeoutMs + kStartTimeoutMs));
    EXPECT_EQ(velloran.process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(velloran.process.exitCode(), 0);

    const QString reason = "Database Busy: Another program is using the database " + dbFile +
                           ".  Archiving can start once it has finished.";
    const QString storeLog = QString::fromUtf8(fileBytes(dbFile + ".storelog"));
    EXPECT_TRUE(storeLog.contains(reason)) << storeLog.toStdString();
    const QString velloranLog =
        QString::fromUtf8(fileBytes(home.file("Library/Application Support/Velloran/Velloran.log")));
    EXPECT_TRUE(velloranLog.section('\n', 0, 0).endsWith("    " + reason)) << velloranLog.toStdString();
    EXPECT_FALSE((storeLog + velloranLog).contains("read-only")) << velloranLog.toStdString();
    EXPECT_TRUE(workingFolders(home).isEmpty());
}

TEST(ProgramLaunch, SecondCopyQuitsAndTheFirstGoesOn)
{
    TestHome home;
    writePrefs(home, {{"dbPath", home.file("archive.db")}});
    Velloran first(home);
    ASSERT_TRUE(first.process.waitForStarted(kStartTimeoutMs));
    // The first copy holds the lock once it has made its working folder.
    ASSERT_TRUE(waitUntil([&] { return workingFolders(home).size() == 1; }, kStartTimeoutMs, kPollMs));

    Velloran second(home);
    ASSERT_TRUE(second.process.waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(workingFolders(home).size(), 1);  // the second quit before making its own
}

TEST(ProgramLaunch, SecondStartHandsItsFileToTheRunningCopyAndQuits)
{
    TestHome home;
    const QString first = home.write("archive.db", "");
    writePrefs(home, {{"dbPath", first}});
    Velloran running(home);
    ASSERT_TRUE(running.process.waitForStarted(kStartTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return workingFolders(home).size() == 1; }, kStartTimeoutMs, kPollMs));

    const QString other = home.write("other archive.db", "");
    Velloran second(home, {other});
    ASSERT_TRUE(second.process.waitForFinished(kStartTimeoutMs));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(running.process.state(), QProcess::Running);

    // The running copy opened it as a file chosen in the file manager: it is the stored archive now.
    const auto storedPath = [&] {
        UserDefaults prefs(prefsFile(home));
        return prefs.load() ? prefs.string("dbPath") : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return storedPath() == other; }, kStartTimeoutMs, kPollMs));
    EXPECT_EQ(storedPath(), other);
    EXPECT_TRUE(schemaOf(other).join("\n").contains("table|email|email|"));
}

// Started by root, the web engine refuses its sandbox: the program turns it off by itself (its message view runs
// no script and loads nothing remote), says so once, and otherwise keeps its error stream quiet.
TEST(ProgramLaunch, StartsWithoutTheTestsEngineFlagsAndKeepsItsErrorStreamQuiet)
{
    TestHome home;
    QProcessEnvironment env = launchEnvironment(home);
    env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    Velloran velloran(env, {}, QProcess::SeparateChannels);
    ASSERT_TRUE(velloran.process.waitForStarted(kStartTimeoutMs));
    const qint64 pid = velloran.process.processId();
    // The first start writes its preferences once its windows, the message view among them, are made; the
    // engine's helper process then runs beside it.
    waitUntil(
        [&] {
            return velloran.process.state() != QProcess::Running ||
                   (QFileInfo::exists(prefsFile(home)) && childrenNamed(pid, "QtWebEngine") > 0);
        },
        kStartTimeoutMs, kPollMs);
    EXPECT_EQ(velloran.process.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo::exists(prefsFile(home)));
    EXPECT_GT(childrenNamed(pid, "QtWebEngine"), 0);

    velloran.process.kill();
    velloran.process.waitForFinished(kStartTimeoutMs);
    const QString errors = QString::fromLocal8Bit(velloran.process.readAllStandardError());
    EXPECT_FALSE(errors.contains("qt.webenginecontext")) << errors.toStdString();
    const QStringList sandboxLines =
        errors.split('\n').filter(QStringLiteral("sandbox"), Qt::CaseInsensitive);
    EXPECT_EQ(sandboxLines.size(), geteuid() == 0 ? 1 : 0) << errors.toStdString();
}
