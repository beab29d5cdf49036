// The schedule: calendar entries, the agent file, the systemd user timer and service, their removal, and the
// crontab clean-up, with every program answered by the platform double.
#include "shell/ScheduleText.h"
#include "HangGuard.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>

namespace {

// Gives an empty string when the file cannot be opened, so a missing unit file makes the later
// `contains` checks fail instead of stopping the test.
QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Builds the answer of a program that started and ended with `status`; the tests use a default
// `ProcessResult()` for a program that could not be run.
ProcessResult ran(int status, const QByteArray& out = {}, const QByteArray& err = {})
{
    ProcessResult r;
    r.started = true;
    r.status = status;
    r.out = out;
    r.err = err;
    return r;
}

// Turns each entry into its `OnCalendar=` text so that expected timers can be written as plain
// strings.
QStringList onCalendarLines(const std::vector<CalendarEntry>& entries)
{
    QStringList out;
    for (const CalendarEntry& e : entries) out << onCalendarValue(e);
    return out;
}

// Reads the agent template from the Qt resources; an empty string comes back if the resource
// cannot be opened.
QString scheduleTemplate()
{
    QFile f(QStringLiteral(":/vl.schedule.plist"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// The fields of a ScheduleChoice are, in order: every day, the seven day flags, every-N-hours, the
// hour step, the hour and the minute.
TEST(ScheduleText, ChoicesGiveTheirCalendarEntriesInOrder)
{
    // Index 0 is Sunday and 6 is Saturday, as the "Sun" and "Sat" expectations show.
    auto days = [](std::initializer_list<int> chosen) {
        std::array<bool, 7> d{};
        for (int i : chosen) d[size_t(i)] = true;
        return d;
    };
    struct Case {
        const char* what;
        ScheduleChoice choice;
        QStringList want;
    };
    // When the hourly flag is set, the chosen time is ignored: with step 5, the hours run 0, 5,
    // 10, 15, 20 at minute 0, and 25 falls outside the day. Days come out in weekday order, not in
    // the order they were chosen.
    const Case cases[] = {
        {"every day at 07:30", {true, {}, false, 2, 7, 30}, {"*-*-* 07:30:00"}},
        {"every day, every 5 hours", {true, {}, true, 5, 7, 30},
         {"*-*-* 00:00:00", "*-*-* 05:00:00", "*-*-* 10:00:00", "*-*-* 15:00:00", "*-*-* 20:00:00"}},
        {"Sunday and Wednesday at 22:15, Sunday first", {false, days({3, 0}), false, 2, 22, 15},
         {"Sun *-*-* 22:15:00", "Wed *-*-* 22:15:00"}},
        {"Monday every 12 hours", {false, days({1}), true, 12, 9, 9}, {"Mon *-*-* 00:00:00", "Mon *-*-* 12:00:00"}},
        {"Saturday", {false, days({6}), false, 2, 0, 5}, {"Sat *-*-* 00:05:00"}},
        {"no day", {false, {}, false, 2, 7, 30}, {}},
        {"every day wins over single days", {true, days({2}), false, 2, 1, 2}, {"*-*-* 01:02:00"}},
    };
    for (const Case& c : cases) EXPECT_EQ(onCalendarLines(calendarEntries(c.choice)), c.want) << c.what;

    // A two-hour step over a whole day gives the hours 0, 2, …, 22, which is 12 entries. The
    // weekday is -1 because no single day is meant.
    const auto twoHourly = calendarEntries({true, {}, true, 2, 0, 0});
    ASSERT_EQ(twoHourly.size(), 12u);
    for (size_t i = 0; i < twoHourly.size(); ++i) EXPECT_EQ(twoHourly[i], (CalendarEntry{int(i) * 2, 0, -1}));
    // A step below 1 would never end the hour loop: it counts as 1.
    EXPECT_EQ(calendarEntries({true, {}, true, 0, 0, 0}).size(), 24u);
    // A negative step is treated like zero.
    EXPECT_EQ(calendarEntries({true, {}, true, -4, 0, 0}).size(), 24u);
    // With a step of 99, only hour 0 falls inside the day, so one entry is made.
    EXPECT_EQ(calendarEntries({true, {}, true, 99, 0, 0}).size(), 1u);

    const ScheduleChoice stored =
        ScheduleChoice::fromDays({0, 1, 0, 0, 1}, true, 3, 4, 5);  // a short list: the rest are not chosen
    // Item 0 of the stored list is the every-day flag. Items 1 onward are Sunday to Saturday. Here
    // {0,1,0,0,1} gives every-day false with Sunday (item 1) and Wednesday (item 4) chosen.
    EXPECT_FALSE(stored.everyDay);
    EXPECT_EQ(stored.days, (std::array<bool, 7>{true, false, false, true, false, false, false}));
}

TEST(ScheduleText, AgentFileIsAPropertyListWhateverThePath)
{
    // The path holds spaces, `&`, angle brackets, both quote kinds, `$` and `;`, each of which a
    // shell would otherwise act on.
    const QString path = QStringLiteral("/opt/My Apps/R&D <new> \"q\" 'it' $HOME;x/velloran");
    const std::optional<QString> command = shellEscapedPath(path);
    ASSERT_TRUE(command);
    const std::vector<CalendarEntry> entries = {{22, 15, 7}, {22, 15, 3}};
    bool ok = false;
    const QVariantMap plist =
        PropertyList::parse(agentPlistText(scheduleTemplate(), *command, entries).toUtf8(), &ok).toMap();
    ASSERT_TRUE(ok);
    EXPECT_EQ(plist.value("Label"), QStringLiteral("velloran.schedule"));
    const QVariantList args = plist.value("ProgramArguments").toList();
    ASSERT_EQ(args.size(), 3);
    // The third argument is the escaped command followed by the argument " 1".
    EXPECT_EQ(args[2].toString(), *command + " 1");
    const QVariantList calendar = plist.value("StartCalendarInterval").toList();
    ASSERT_EQ(calendar.size(), 2);
    // A weekday passed as 7 is written as 7 unchanged.
    EXPECT_EQ(calendar[0].toMap(), (QVariantMap{{"Hour", 22}, {"Minute", 15}, {"Weekday", 7}}));
    EXPECT_EQ(calendar[1].toMap().value("Weekday").toInt(), 3);

    // The shell that runs the command reads the path back as it is.
    QProcess sh;
    // `printf %s` echoes the argument the shell parsed out of the escaped text. An exact match
    // shows the escaping survives a real `/bin/sh`.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + *command});
    // The hang guard turns a shell that never ends into a failure instead of a stuck test run.
    ASSERT_TRUE(sh.waitForFinished(kHangGuardMs));
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), path);

    // A daily entry has no weekday; no entry leaves the array empty.
    const QVariantMap daily =
        PropertyList::parse(agentPlistText(scheduleTemplate(), "/x", {{7, 30, -1}}).toUtf8(), &ok).toMap();
    // A weekday of -1 leaves out the `Weekday` key, so launchd fires the entry every day.
    EXPECT_EQ(daily.value("StartCalendarInterval").toList().value(0).toMap(),
              (QVariantMap{{"Hour", 7}, {"Minute", 30}}));
    const QVariantMap none = PropertyList::parse(agentPlistText(scheduleTemplate(), "/x", {}).toUtf8(), &ok).toMap();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(none.value("StartCalendarInterval").toList().isEmpty());

    // A path with a newline, or an empty path, has no escaped form and is refused.
    EXPECT_FALSE(shellEscapedPath(QStringLiteral("/opt/a\nb")));
    EXPECT_FALSE(shellEscapedPath(QString()));
}

TEST(ScheduleText, SystemdTakesTheUnitsWherePossible)
{
    // The path is wrapped in double quotes and `%` is doubled, since systemd reads a single `%` as
    // a specifier.
    EXPECT_EQ(systemdQuotedPath("/opt/My Apps/50% off/velloran"), QStringLiteral("\"/opt/My Apps/50%% off/velloran\""));
    // Paths holding double quotes, apostrophes, backslashes or tabs are refused rather than
    // quoted.
    for (const char* refused : {"/opt/\"q\"/velloran", "/opt/it's/velloran", "/opt/a\\b/velloran", "/opt/a\tb"})
        EXPECT_FALSE(systemdQuotedPath(QString::fromUtf8(refused))) << refused;

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // The check needs a real `systemd-analyze`, so the test is skipped where it is missing.
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    TestHome home;
    // Spaces, `&`, `$` and `%` in the directory name exercise the quoting that `verify` must
    // accept.
    const QString program = home.file("My Apps/R&D $x 50%/velloran");
    QDir().mkpath(QFileInfo(program).absolutePath());
    // The program must exist and be executable for `verify` to pass the `ExecStart` line, so
    // `/bin/true` is copied into place.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), program));
    home.write("units/velloran-schedule.service", scheduleServiceText(*systemdQuotedPath(program)).toUtf8());
    // The entries mix a daily entry with Sunday (7) and Wednesday (3), so both forms of
    // `OnCalendar` get checked.
    home.write("units/velloran-schedule.timer",
               scheduleTimerText({{7, 30, -1}, {22, 15, 7}, {0, 0, 3}}).toUtf8());
    QProcess verify;
    verify.start(analyze, {QStringLiteral("verify"), home.file("units/velloran-schedule.service"),
                           home.file("units/velloran-schedule.timer")});
    ASSERT_TRUE(verify.waitForFinished(kHangGuardMs));
    // On failure, systemd's complaint is printed with the test.
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

TEST(ScheduleText, CrontabKeepsEveryOtherLineByteForByte)
{
    struct Case {
        QByteArray listing, want;
    };
    // Only lines mentioning `Velloran.app` go, wherever the name appears in the line. The bytes
    // after "backup" are not valid UTF-8 and must still come back unchanged. An empty listing
    // stays empty, and a last line without a newline keeps lacking one.
    const Case cases[] = {
        {"0 2 * * * /Applications/Velloran.app/Contents/MacOS/Velloran 1\n30 1 * * * backup \xe9t\xe9\n",
         "30 1 * * * backup \xe9t\xe9\n"},
        {"# a comment\n\n@reboot x\n", "# a comment\n\n@reboot x\n"},
        {"a Velloran.app\n", ""},
        {"", ""},
        {"no newline", "no newline"},
    };
    for (const Case& c : cases) EXPECT_EQ(crontabWithoutVelloran(c.listing), c.want) << c.listing.toStdString();
    // Only the "no crontab for <user>" message means there is simply no crontab; other errors are
    // not taken as that.
    EXPECT_TRUE(isNoCrontabMessage("no crontab for joe\n"));
    EXPECT_FALSE(isNoCrontabMessage("crontab: cannot read\n"));
}

class ScheduleAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controller gets the platform double, so every alert and program run is recorded and
        // answered by the test.
        c = std::make_unique<VelloranController>(platform, QStringList{program});
        c->programExecutable = program;
        c->settingsUi->dbPath->setText(home.file("archive.db"));
        c->openDatabase();
        c->getPrefs();
        // Alerts and processes from opening the database are cleared so each test sees only its
        // own.
        platform.alerts.clear();
        platform.processes.clear();
    }

    // The answers of one Schedule: the old timer was not there (nor its state), the reload works, no crontab
    // program, then the given answers of the reload and of starting the timer.
    void answerSchedule(const ProcessResult& reload, const ProcessResult& start)
    {
        // Answers are consumed in the order the controller starts programs, which must match the
        // five systemctl calls checked in ScheduleWritesTheAgentAndTheTimerAndStartsIt, with the
        // crontab listing between the two reloads.
        platform.processAnswers.clear();
        for (const ProcessResult& r : {ran(1), ran(1), ran(0), ProcessResult(), reload, start})
            platform.processAnswers.enqueue(r);
    }

    void chooseDays(std::initializer_list<QCheckBox*> boxes)
    {
        // Every box, including "all", is unchecked first so earlier choices do not linger.
        for (QCheckBox* box : scheduleBoxes()) box->setChecked(false);
        for (QCheckBox* box : boxes) box->setChecked(true);
    }

    std::vector<QCheckBox*> scheduleBoxes()
    {
        Ui::settingsPanel& ui = *c->settingsUi;
        // The order is "all", then Sunday to Saturday, the same order as the saved `scheddays`
        // list.
        return {ui.schedAll, ui.schedSun, ui.schedMon, ui.schedTue, ui.schedWed, ui.schedThu, ui.schedFri, ui.schedSat};
    }

    QList<QStringList> systemctlCalls() const
    {
        QList<QStringList> out;
        // systemctl is recorded under its bare name; crontab is recorded under its full path.
        for (const RecordedProcess& p : platform.processes)
            if (p.program == "systemctl") out << p.args;
        return out;
    }

    // `home` comes first because the path members below are initialised from it. `c` is destroyed
    // before `platform` and `home`, which it uses.
    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
    QString program = home.file("My Apps/velloran");
    QString agent = home.file("Library/LaunchAgents/velloran.schedule.plist");
    QString service = home.file(".config/systemd/user/velloran-schedule.service");
    QString timer = home.file(".config/systemd/user/velloran-schedule.timer");
    // This is where a persistent user timer keeps the time it last fired.
    QString stamp = home.file(".local/share/systemd/timers/stamp-velloran-schedule.timer");
};

TEST_F(ScheduleAgent, ScheduleWritesTheAgentAndTheTimerAndStartsIt)
{
    Ui::settingsPanel& ui = *c->settingsUi;
    chooseDays({ui.schedSun, ui.schedWed});
    ui.schedTime->setTime(QTime(22, 15));
    answerSchedule(ran(0), ran(0));
    c->schedule();

    EXPECT_EQ(platform.alertTitles(), QStringList{"Archive Scheduled"});
    EXPECT_EQ(platform.alerts.value(0).text, "A Velloran archive has been scheduled.");
    // The old timer is stopped and its stored state (the time it last fired) cleaned while its unit is still
    // there, before the new one starts: a persistent timer would take a new time that passed since an earlier run
    // that day for a missed firing, and start the run at once.
    const QList<QStringList> calls = systemctlCalls();
    // The calls are disable, clean, reload after removal, reload after writing, and enable.
    // Crontab calls are filtered out.
    ASSERT_EQ(calls.size(), 5);
    EXPECT_EQ(calls[0], QStringList({"--user", "disable", "--now", "velloran-schedule.timer"}));
    EXPECT_EQ(calls[1], QStringList({"--user", "clean", "--what=state", "velloran-schedule.timer"}));
    EXPECT_EQ(calls[2], QStringList({"--user", "daemon-reload"}));
    EXPECT_EQ(calls[3], QStringList({"--user", "daemon-reload"}));
    EXPECT_EQ(calls[4], QStringList({"--user", "enable", "--now", "velloran-schedule.timer"}));

    bool ok = false;
    const QVariantMap plist = PropertyList::readFile(agent, &ok).toMap();
    ASSERT_TRUE(ok);
    const QVariantList calendar = plist.value("StartCalendarInterval").toList();
    ASSERT_EQ(calendar.size(), 2);
    EXPECT_EQ(calendar[0].toMap(), (QVariantMap{{"Hour", 22}, {"Minute", 15}, {"Weekday", 7}}));
    EXPECT_EQ(calendar[1].toMap(), (QVariantMap{{"Hour", 22}, {"Minute", 15}, {"Weekday", 3}}));
    // In the agent, the space in "My Apps" is backslash-escaped for the shell.
    EXPECT_EQ(plist.value("ProgramArguments").toList().value(2).toString(),
              home.file("My\\ Apps/velloran 1"));
    // In the service, the same path is double-quoted instead.
    EXPECT_TRUE(fileText(service).contains("ExecStart=\"" + program + "\" 1\n"));
    EXPECT_TRUE(fileText(service).contains("Type=oneshot\n"));
    EXPECT_TRUE(fileText(timer).contains("OnCalendar=Sun *-*-* 22:15:00\nOnCalendar=Wed *-*-* 22:15:00\n"));
    // A firing missed while the user's service manager was down (the machine off, nobody logged in) happens at
    // its next start.
    EXPECT_TRUE(fileText(timer).contains("\nPersistent=true\n"));
    // The values scheduled are the ones saved.
    EXPECT_EQ(c->scheddays, (QVariantList{0, 1, 0, 0, 1, 0, 0, 0}));
    // Characters 11 to 15 of the saved date value hold the hour and minute.
    EXPECT_EQ(c->prefs.string("schedDateValue").mid(11, 5), "22:15");
}

TEST_F(ScheduleAgent, AFailedStepRemovesWhatWasWrittenAndSaysWhy)
{
    struct Case {
        const char* what;
        ProcessResult reload, start;
        QString inText;
    };
    // A start failure puts systemctl's error text into the alert. A missing systemctl fails at the
    // first reload after writing.
    const Case cases[] = {
        {"no user manager", ran(0), ran(1, {}, "Failed to connect to bus: No medium found\n"),
         "starting the timer failed. Failed to connect to bus: No medium found"},
        {"no systemctl", ProcessResult(), ProcessResult(), "reloading the user's systemd units failed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        platform.alerts.clear();
        chooseDays({c->settingsUi->schedAll});
        answerSchedule(k.reload, k.start);
        c->schedule();
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].title, "Schedule Failed");
        EXPECT_EQ(platform.alerts[0].style, AlertStyle::Critical);
        EXPECT_TRUE(platform.alerts[0].text.contains(k.inText)) << platform.alerts[0].text.toStdString();
        // After any failed step, none of the three written files is left behind.
        for (const QString& path : {agent, service, timer}) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }

    // A program path that systemd cannot run is refused before anything is written or run.
    platform.alerts.clear();
    platform.processes.clear();
    // An apostrophe is refused by the systemd quoting, so nothing is run, not even the disable of
    // the old timer.
    c->programExecutable = home.file("it's/velloran");
    c->schedule();
    EXPECT_EQ(platform.alertTitles(), QStringList{"Schedule Failed"});
    EXPECT_TRUE(platform.processes.isEmpty());
    EXPECT_FALSE(QFile::exists(agent));
}

TEST_F(ScheduleAgent, NoDayChosenWritesNothingAndLeavesNothingToRemove)
{
    // `home.write` takes paths relative to the test home, so each absolute path is made relative
    // first.
    for (const QString& path : {agent, service, timer}) home.write(QDir(home.path()).relativeFilePath(path), "old");
    chooseDays({});
    answerSchedule(ran(0), ran(0));
    c->schedule();
    EXPECT_EQ(platform.alertTitles(), QStringList{"No Day Chosen"});
    // The old schedule is gone, as the alert says no archive will run, and nothing new is written.
    for (const QString& path : {agent, service, timer}) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    // The old timer may be disabled, but none is enabled.
    for (const QStringList& call : systemctlCalls()) EXPECT_FALSE(call.contains("enable"));

    platform.alerts.clear();
    c->removeSchedule();
    // With the files gone, a later removal finds nothing to remove.
    EXPECT_EQ(platform.alertTitles(), QStringList{"No Schedule"});
}

// Where `systemctl --user clean` fails (the session bus is not the user manager's) or leaves the timer's stored
// state, the program removes the stamp itself: a persistent timer would otherwise take a new time that has passed
// today for a missed run and start it at once.
TEST_F(ScheduleAgent, TheTimersStoredStateGoesWhateverCleanDid)
{
    struct Case {
        const char* what;
        ProcessResult clean;
    };
    const Case cases[] = {
        {"clean fails", ran(1, {}, "Failed to connect to bus: No medium found\n")},
        {"clean leaves the stamp", ran(0)},
        {"no systemctl", ProcessResult()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // An empty stamp is enough: only its existence matters.
        home.write(QDir(home.path()).relativeFilePath(stamp), "");
        platform.alerts.clear();
        platform.processAnswers.clear();
        chooseDays({c->settingsUi->schedAll});
        // Disable fails and `clean` gives the case's answer. After that come the reload, the
        // missing crontab, the reload and the start.
        for (const ProcessResult& r : {ran(1), k.clean, ran(0), ProcessResult(), ran(0), ran(0)})
            platform.processAnswers.enqueue(r);
        c->schedule();
        EXPECT_EQ(platform.alertTitles(), QStringList{"Archive Scheduled"});
        EXPECT_FALSE(QFile::exists(stamp));
        EXPECT_TRUE(QFile::exists(timer));

        home.write(QDir(home.path()).relativeFilePath(stamp), "");
        platform.alerts.clear();
        platform.processAnswers.clear();
        // Only disable and clean are answered; every later program gets the double's default
        // failure.
        for (const ProcessResult& r : {ran(1), k.clean}) platform.processAnswers.enqueue(r);
        c->removeSchedule();
        EXPECT_EQ(platform.alertTitles(), QStringList{"Schedule Removed"});
        EXPECT_EQ(platform.alerts.value(0).text, "The Velloran archive schedule has been removed.");
        EXPECT_FALSE(QFile::exists(stamp));
    }
}

// A stamp that cannot be removed is said: Set Schedule then schedules nothing, Remove Schedule says what stays.
TEST_F(ScheduleAgent, AStoredStateThatCannotBeRemovedIsSaid)
{
    home.write(QDir(home.path()).relativeFilePath(stamp), "");
    const QString timers = QFileInfo(stamp).absolutePath();
    // With write permission off the directory, the stamp cannot be deleted.
    ASSERT_TRUE(QFile::setPermissions(timers, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        WithoutPermissionOverride asAnyUser;
        chooseDays({c->settingsUi->schedAll});
        answerSchedule(ran(0), ran(0));
        c->schedule();
        ASSERT_EQ(platform.alertTitles(), QStringList{"Schedule Failed"});
        // The alert names the stamp that stayed, so the user can remove it by hand.
        EXPECT_TRUE(platform.alerts[0].text.contains(stamp)) << platform.alerts[0].text.toStdString();
        for (const QString& path : {agent, service, timer}) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        for (const QStringList& call : systemctlCalls()) EXPECT_FALSE(call.contains("enable"));

        platform.alerts.clear();
        // A timer file is written so removal has something to remove and reports success while
        // still naming the stamp.
        home.write(QDir(home.path()).relativeFilePath(timer), "x");
        c->removeSchedule();
        ASSERT_EQ(platform.alertTitles(), QStringList{"Schedule Removed"});
        EXPECT_TRUE(platform.alerts[0].text.contains(stamp)) << platform.alerts[0].text.toStdString();
        EXPECT_FALSE(QFile::exists(timer));
    }
    // Write permission is given back so the directory's contents can be deleted again.
    QFile::setPermissions(timers, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The stamp is still there, confirming that the failure reported above was real.
    EXPECT_TRUE(QFile::exists(stamp));
}

TEST_F(ScheduleAgent, RemoveDeletesTheFilesWhateverSystemctlSays)
{
    for (const QString& path : {agent, service, timer}) home.write(QDir(home.path()).relativeFilePath(path), "x");
    c->removeSchedule();  // every program fails: the double's default answer
    for (const QString& path : {agent, service, timer}) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(platform.alertTitles(), QStringList{"Schedule Removed"});
    EXPECT_EQ(platform.alerts[0].text, "The Velloran archive schedule has been removed.");
    // Disable and clean come first, while the timer unit still exists.
    EXPECT_EQ(systemctlCalls().value(0), QStringList({"--user", "disable", "--now", "velloran-schedule.timer"}));
    // Nothing of the schedule stays: not the timer's stored state either, cleaned while its unit is there.
    EXPECT_EQ(systemctlCalls().value(1), QStringList({"--user", "clean", "--what=state", "velloran-schedule.timer"}));
    EXPECT_EQ(systemctlCalls().value(2), QStringList({"--user", "daemon-reload"}));
    EXPECT_EQ(c->scheduleQuiet, 0);
}

TEST_F(ScheduleAgent, RemoveWithNothingScheduledSaysThereWasNone)
{
    c->removeSchedule();
    EXPECT_EQ(platform.alertTitles(), QStringList{"No Schedule"});
    EXPECT_EQ(platform.alerts.value(0).text, "There was no Velloran archive schedule to remove.");
    // Nothing found is reported as information, not as an error.
    EXPECT_EQ(platform.alerts.value(0).style, AlertStyle::Informational);
    // Whatever the user's manager still holds of an old timer goes all the same.
    EXPECT_TRUE(systemctlCalls().contains(QStringList({"--user", "clean", "--what=state", "velloran-schedule.timer"})));
}

TEST_F(ScheduleAgent, CrontabIsRewrittenOnlyWhenItCouldBeRead)
{
    struct Case {
        const char* what;
        ProcessResult listing;
        bool rewritten;
        QByteArray input;
    };
    const Case cases[] = {
        {"old lines go", ran(0, "1 2 * * * /Applications/Velloran.app/x 1\nkeep me\n"), true, "keep me\n"},
        {"no crontab yet: an empty one", ran(1, {}, "no crontab for joe\n"), true, ""},
        {"another error: untouched", ran(1, {}, "crontab: permission denied\n"), false, {}},
        {"no crontab program", ProcessResult(), false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        platform.processes.clear();
        platform.processAnswers.clear();
        platform.processAnswers.enqueue(k.listing);
        c->removeCrontab();
        // At least the listing must have run before its record is indexed.
        ASSERT_GE(platform.processes.size(), 1);
        EXPECT_EQ(platform.processes[0].program, "/usr/bin/crontab");
        EXPECT_EQ(platform.processes[0].args, QStringList{"-l"});
        ASSERT_EQ(platform.processes.size(), k.rewritten ? 2 : 1);
        if (k.rewritten) {
            // The new crontab is fed through standard input with `crontab -`.
            EXPECT_EQ(platform.processes[1].args, QStringList{"-"});
            EXPECT_EQ(platform.processes[1].input, k.input);
        }
    }
}

TEST_F(ScheduleAgent, DayBoxesAndTheHourStepStayInStep)
{
    Ui::settingsPanel& ui = *c->settingsUi;
    chooseDays({});
    // Clicking "all" checks every day box.
    ui.schedAll->click();
    for (QCheckBox* box : scheduleBoxes()) EXPECT_TRUE(box->isChecked());
    // Unchecking one day also unchecks "all" and leaves the other days checked.
    ui.schedSun->click();
    EXPECT_FALSE(ui.schedAll->isChecked());
    EXPECT_FALSE(ui.schedSun->isChecked());
    EXPECT_TRUE(ui.schedMon->isChecked());
    // The first click checks every box again; the second unchecks them all.
    ui.schedAll->click();
    ui.schedAll->click();
    for (QCheckBox* box : scheduleBoxes()) EXPECT_FALSE(box->isChecked());

    // The hour step is a whole number of hours from 1 to 24: the every-hour loop needs one.
    for (const auto& [set, shown] : {std::pair{7, 7}, std::pair{0, 1}, std::pair{-3, 1}, std::pair{40, 24}}) {
        ui.hoursStepper->setValue(set);
        EXPECT_EQ(ui.hoursStepper->value(), shown) << set;
    }
}
