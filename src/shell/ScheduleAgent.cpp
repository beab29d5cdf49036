// The schedule tab's commands: the agent file and the systemd user timer that starts unattended runs, their
// removal, and the clean-up of crontab lines that older versions wrote.
#include "shell/ScheduleText.h"
#include "shell/VelloranController.h"
#include "store/SettingsValues.h"

#include "ui_settingsPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSaveFile>
#include <QSpinBox>

#include <array>

namespace {

const QString kTimerName = QStringLiteral("velloran-schedule.timer");
const QString kServiceName = QStringLiteral("velloran-schedule.service");

struct ScheduleFiles {
    QString agent;
    QString service;
    QString timer;
};

ScheduleFiles scheduleFiles(const QString& home)
{
    const QString units = home + QStringLiteral("/.config/systemd/user/");
    return {home + QStringLiteral("/Library/LaunchAgents/velloran.schedule.plist"), units + kServiceName,
            units + kTimerName};
}

// Writes the whole text or nothing; answers the error, empty on success.
QString writeText(const QString& path, const QString& text)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("The folder %1 could not be made.").arg(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    file.write(text.toUtf8());
    if (!file.commit()) return file.errorString();
    return {};
}

// The time of the timer's last firing, kept by the user's manager for a persistent timer.
QString timerStampPath(const QString& home)
{
    return home + QStringLiteral("/.local/share/systemd/timers/stamp-") + kTimerName;
}

// Cleans the stopped timer's stored state while its unit is still there to name it: a persistent timer would take
// a new time that has passed since its last firing for a missed run and start one at once. Where systemctl cannot
// (the session bus is not the user manager's) or leaves it, the stamp file goes directly. Answers what could not
// be removed, empty when nothing of it stays.
QString forgetTimerState(Platform& platform, const QString& home)
{
    platform.runProcess(QStringLiteral("systemctl"),
                        {QStringLiteral("--user"), QStringLiteral("clean"), QStringLiteral("--what=state"), kTimerName});
    const QString stamp = timerStampPath(home);
    QFile file(stamp);
    if (!file.exists() || file.remove()) return {};
    return QStringLiteral("The timer's stored state %1 could not be removed: %2.").arg(stamp, file.errorString());
}

// Stops and removes the timer, its stored state, its units and the agent file, and old crontab lines; answers what
// of the stored state could not be removed.
QString removeScheduleFiles(VelloranController& c)
{
    const ScheduleFiles files = scheduleFiles(c.homePath);
    // The files go whatever systemctl says: without them no run starts, and the next start of the user's
    // manager forgets the timer.
    c.platform().runProcess(QStringLiteral("systemctl"),
                            {QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"), kTimerName});
    const QString stateLeft = forgetTimerState(c.platform(), c.homePath);
    for (const QString& path : {files.agent, files.service, files.timer}) QFile::remove(path);
    c.platform().runProcess(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    c.removeCrontab();
    return stateLeft;
}

QString processError(const ProcessResult& r)
{
    if (!r.started) return QStringLiteral("systemctl could not be started.");
    const QString err = QString::fromLocal8Bit(r.err).trimmed();
    return err.isEmpty() ? QStringLiteral("systemctl ended with status %1.").arg(r.status) : err;
}

}  // namespace

void VelloranController::wireSchedule()
{
    Ui::settingsPanel& ui = *settingsUi;
    connect(ui.setScheduleButton, &QAbstractButton::clicked, this, command(&VelloranController::schedule));
    connect(ui.removeScheduleButton, &QAbstractButton::clicked, this, command(&VelloranController::removeSchedule));
    // The boxes follow their state, however it changes (a click, the keyboard, an assistive tool).
    connect(ui.schedAll, &QAbstractButton::toggled, this, [this] { changeSchedAll(); });
    for (QCheckBox* day : {ui.schedSun, ui.schedMon, ui.schedTue, ui.schedWed, ui.schedThu, ui.schedFri, ui.schedSat})
        connect(day, &QAbstractButton::toggled, this, [this] { changeSchedDays(); });
}

void VelloranController::changeSchedAll()
{
    Ui::settingsPanel& ui = *settingsUi;
    const bool all = ui.schedAll->isChecked();
    for (QCheckBox* day : {ui.schedSun, ui.schedMon, ui.schedTue, ui.schedWed, ui.schedThu, ui.schedFri, ui.schedSat}) {
        // Set by the every-day box: the day's own change would clear that box again.
        const QSignalBlocker quiet(day);
        day->setChecked(all);
    }
}

void VelloranController::changeSchedDays()
{
    // Cleared by a day: its own change would set or clear all the days.
    const QSignalBlocker quiet(settingsUi->schedAll);
    settingsUi->schedAll->setChecked(false);
}

void VelloranController::schedule()
{
    if (refuseWhileBusy()) return;
    auto failed = [this](const QString& text) {
        platform().alert(QStringLiteral("Schedule Failed"), text, AlertStyle::Critical, {QStringLiteral("OK")},
                         settingsPanel);
    };
    QFile templateFile(QStringLiteral(":/vl.schedule.plist"));
    if (!templateFile.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("The schedule template could not be read: %1").arg(templateFile.errorString()));
    const QString templateText = QString::fromUtf8(templateFile.readAll());
    const std::optional<QString> command = shellEscapedPath(programExecutable);
    const std::optional<QString> executable = systemdQuotedPath(programExecutable);
    if (!command || !executable)
        return failed(QStringLiteral("The program's path cannot be scheduled: \"%1\"").arg(programExecutable));

    // The values saved here are the ones scheduled; a read-only archive keeps the stored ones after its alert.
    scheduledRun = 1;
    savePrefButton();
    scheduledRun = 0;
    getPrefs();

    // The old schedule goes first, without an alert.
    const QString stateLeft = removeScheduleFiles(*this);
    if (!stateLeft.isEmpty())
        return failed(stateLeft + QStringLiteral(" Remove it, then set the schedule again: with it, a time that has "
                                                 "passed today would start a run at once."));

    const ScheduleChoice choice = ScheduleChoice::fromDays(scheddays, hoursState != 0, hoursStep, schedHour,
                                                           schedMinute);
    const std::vector<CalendarEntry> entries = calendarEntries(choice);
    // Nothing is scheduled, so nothing is written; the old schedule is gone, as the alert says.
    if (entries.empty()) {
        platform().alert(QStringLiteral("No Day Chosen"),
                         QStringLiteral("No day is chosen, so no archive will run. Choose Every day or a day of "
                                        "the week, then set the schedule again."),
                         AlertStyle::Informational, {QStringLiteral("OK")}, settingsPanel);
        return;
    }
    const ScheduleFiles files = scheduleFiles(homePath);
    // Whatever was written goes again when a later step fails: no half-made schedule stays behind.
    auto undo = [&] {
        for (const QString& path : {files.agent, files.service, files.timer}) QFile::remove(path);
        platform().runProcess(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    };

    if (const QString error = writeText(files.agent, agentPlistText(templateText, *command, entries));
        !error.isEmpty()) {
        undo();
        return failed(QStringLiteral("The agent file %1 could not be written: %2").arg(files.agent, error));
    }
    for (const auto& [path, text] : {std::pair{files.service, scheduleServiceText(*executable)},
                                     std::pair{files.timer, scheduleTimerText(entries)}}) {
        if (const QString error = writeText(path, text); !error.isEmpty()) {
            undo();
            return failed(QStringLiteral("The file %1 could not be written: %2").arg(path, error));
        }
    }
    const std::array<std::pair<QString, QStringList>, 2> steps = {{
        {QStringLiteral("reloading the user's systemd units"),
         {QStringLiteral("--user"), QStringLiteral("daemon-reload")}},
        {QStringLiteral("starting the timer"),
         {QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"), kTimerName}},
    }};
    for (const auto& [step, args] : steps) {
        const ProcessResult r = platform().runProcess(QStringLiteral("systemctl"), args);
        if (!r.started || r.status != 0) {
            undo();
            return failed(QStringLiteral("The archive was not scheduled: %1 failed. %2\nScheduled runs need the "
                                         "user's systemd manager.")
                              .arg(step, processError(r)));
        }
    }
    platform().alert(QStringLiteral("Archive Scheduled"), QStringLiteral("A Velloran archive has been scheduled."),
                     AlertStyle::Informational, {QStringLiteral("OK")}, settingsPanel);
}

void VelloranController::removeSchedule()
{
    const ScheduleFiles files = scheduleFiles(homePath);
    bool wasScheduled = false;
    for (const QString& path : {files.agent, files.service, files.timer}) wasScheduled = wasScheduled || QFile::exists(path);
    const QString stateLeft = removeScheduleFiles(*this);
    if (!scheduleQuiet) {
        const QString more = stateLeft.isEmpty() ? QString() : QLatin1Char(' ') + stateLeft;
        if (wasScheduled)
            platform().alert(QStringLiteral("Schedule Removed"),
                             QStringLiteral("The Velloran archive schedule has been removed.") + more,
                             AlertStyle::Informational, {QStringLiteral("OK")}, settingsPanel);
        else
            platform().alert(QStringLiteral("No Schedule"),
                             QStringLiteral("There was no Velloran archive schedule to remove.") + more,
                             AlertStyle::Informational, {QStringLiteral("OK")}, settingsPanel);
    }
    scheduleQuiet = 0;
}

void VelloranController::removeCrontab()
{
    const QString crontab = QStringLiteral("/usr/bin/crontab");
    const ProcessResult listing = platform().runProcess(crontab, {QStringLiteral("-l")});
    // No crontab program: nothing of an older version can be there to remove.
    if (!listing.started) return;
    if (listing.status != 0 && !isNoCrontabMessage(listing.err)) return;
    platform().runProcess(crontab, {QStringLiteral("-")}, crontabWithoutVelloran(listing.out));
}
