#pragma once
// The texts of a schedule: the calendar entries of a chosen schedule, the agent property list, the systemd
// user service and timer that run it, and the crontab without the lines of older versions. Pure functions.
#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <array>
#include <optional>
#include <vector>

// The every-hour step in hours: 1 to 24; a stored or typed value below 1 counts as 1.
int scheduleStep(int value);

struct ScheduleChoice {
    bool everyDay = false;
    std::array<bool, 7> days{};  // Sunday to Saturday
    bool everyHour = false;
    int step = 2;
    int hour = 0;
    int minute = 0;

    // From the eight numbers of `scheddays` (every day, then Sunday to Saturday); missing entries are 0.
    static ScheduleChoice fromDays(const QVariantList& scheddays, bool everyHour, int step, int hour, int minute);
};

struct CalendarEntry {
    int hour = 0;
    int minute = 0;
    int weekday = -1;  // 7 Sunday, 1 Monday .. 6 Saturday; -1 for every day
    bool operator==(const CalendarEntry&) const = default;
};

// One entry per firing, in the order the agent lists them: days from Sunday to Saturday, hours ascending.
std::vector<CalendarEntry> calendarEntries(const ScheduleChoice& choice);

// The executable with every character that a shell would read specially written with a backslash; nothing
// for a path that no command line can carry (control characters).
std::optional<QString> shellEscapedPath(const QString& path);
// The executable as systemd reads the first word of ExecStart=; nothing for a path that systemd refuses
// there (quotes, backslashes, control characters).
std::optional<QString> systemdQuotedPath(const QString& path);
QString xmlEscaped(const QString& text);

// The agent property list: the template with "#vlcommand#" replaced by the command text (XML-escaped here),
// then the calendar entries and the closing text.
QString agentPlistText(const QString& templateText, const QString& command,
                       const std::vector<CalendarEntry>& entries);

// "*-*-* 07:30:00" or "Sun *-*-* 22:15:00".
QString onCalendarValue(const CalendarEntry& entry);
QString scheduleServiceText(const QString& quotedExecutable);
QString scheduleTimerText(const std::vector<CalendarEntry>& entries);

// The crontab listing without every line that contains "Velloran.app"; kept lines stay byte for byte.
QByteArray crontabWithoutVelloran(const QByteArray& listing);
// Whether `crontab -l` failed only because the user has no crontab.
bool isNoCrontabMessage(const QByteArray& standardError);
