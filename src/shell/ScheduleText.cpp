/*
 * Turns a stored schedule into calendar entries and renders them as a launch agent property list
 * or a systemd service and timer. It also strips old crontab lines. The two path functions quote
 * the executable for each target, and return nothing for a path they cannot carry.
 */
#include "shell/ScheduleText.h"

#include <QStringList>

#include <algorithm>

// A step of 0 or below becomes 1 and one above 24 becomes 24, so the hour loop always advances.
int scheduleStep(int value) { return std::clamp(value, 1, 24); }

ScheduleChoice ScheduleChoice::fromDays(const QVariantList& scheddays, bool everyHour, int step, int hour, int minute)
{
    ScheduleChoice c;
    // Index 0 is the every-day flag; indexes 1 to 7 are Sunday to Saturday, and a short list
    // leaves the later days off.
    c.everyDay = !scheddays.isEmpty() && scheddays[0].toInt() != 0;
    for (int i = 0; i < 7; ++i) c.days[size_t(i)] = i + 1 < scheddays.size() && scheddays[i + 1].toInt() != 0;
    c.everyHour = everyHour;
    c.step = step;
    c.hour = hour;
    c.minute = minute;
    return c;
}

std::vector<CalendarEntry> calendarEntries(const ScheduleChoice& choice)
{
    std::vector<CalendarEntry> out;
    const int step = scheduleStep(choice.step);
    auto addDay = [&](int weekday) {
        if (choice.everyHour) {
            // With step 5 this yields hours 0, 5, 10, 15 and 20, each at minute 0.
            for (int h = 0; h < 24; h += step) out.push_back({h, 0, weekday});
        } else {
            out.push_back({choice.hour, choice.minute, weekday});
        }
    };
    if (choice.everyDay) {
        // Every day overrides the single days: one set of entries with weekday -1, whatever days
        // holds.
        addDay(-1);
        return out;
    }
    for (int i = 0; i < 7; ++i)
        if (choice.days[size_t(i)]) addDay(i == 0 ? 7 : i);
    return out;
}

namespace {
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}
}  // namespace

std::optional<QString> shellEscapedPath(const QString& path)
{
    if (path.isEmpty() || hasControlCharacter(path)) return std::nullopt;
    static const QString special = QStringLiteral(" \t\\'\"`$&|;<>()[]{}*?!~#=%^,");
    QString out;
    for (QChar c : path) {
        if (special.contains(c)) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

std::optional<QString> systemdQuotedPath(const QString& path)
{
    // systemd takes no quote or backslash in an executable's name, even escaped; a specifier needs "%%".
    if (path.isEmpty() || hasControlCharacter(path)) return std::nullopt;
    if (path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\'')) || path.contains(QLatin1Char('\\')))
        return std::nullopt;
    QString quoted = path;
    // Doubling keeps systemd from reading a percent sign as a specifier: 50% becomes 50%%, then
    // the whole path goes inside double quotes.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

QString agentPlistText(const QString& templateText, const QString& command, const std::vector<CalendarEntry>& entries)
{
    QString text = templateText;
    text.replace(QStringLiteral("#vlcommand#"), xmlEscaped(command));
    for (const CalendarEntry& e : entries) {
        text += QStringLiteral("<dict>\n<key>Hour</key>\n<integer>%1</integer>\n<key>Minute</key>\n<integer>%2</integer>\n")
                    .arg(e.hour)
                    .arg(e.minute);
        // An every-day entry, weekday -1, carries no Weekday key, so it fires on every day.
        if (e.weekday >= 0) text += QStringLiteral("<key>Weekday</key>\n<integer>%1</integer>\n").arg(e.weekday);
        text += QStringLiteral("</dict>\n");
    }
    return text + QStringLiteral("</array>\n</dict>\n</plist>\n");
}

QString onCalendarValue(const CalendarEntry& entry)
{
    static const char* const names[] = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const QString time = QStringLiteral("*-*-* %1:%2:00")
                             .arg(entry.hour, 2, 10, QLatin1Char('0'))
                             .arg(entry.minute, 2, 10, QLatin1Char('0'));
    // Weekday -1 gives the bare time: hour 7, minute 5 gives *-*-* 07:05:00.
    if (entry.weekday < 1 || entry.weekday > 7) return time;
    return QLatin1String(names[entry.weekday]) + QLatin1Char(' ') + time;
}

QString scheduleServiceText(const QString& quotedExecutable)
{
    return QStringLiteral("[Unit]\nDescription=Velloran scheduled archive\n\n"
                          "[Service]\nType=oneshot\nExecStart=%1 1\n")
        .arg(quotedExecutable);
}

QString scheduleTimerText(const std::vector<CalendarEntry>& entries)
{
    QString text = QStringLiteral("[Unit]\nDescription=Velloran archive schedule\n\n[Timer]\n");
    for (const CalendarEntry& e : entries) text += QStringLiteral("OnCalendar=%1\n").arg(onCalendarValue(e));
    // A firing missed while the user's manager was not running (the machine off, nobody logged in) happens at its
    // next start.
    return text + QStringLiteral("Persistent=true\n\n[Install]\nWantedBy=timers.target\n");
}

QByteArray crontabWithoutVelloran(const QByteArray& listing)
{
    QByteArray out;
    for (const QByteArray& line : listing.split('\n')) {
        if (line.contains("Velloran.app")) continue;
        out += line;
        out += '\n';
    }
    // Splitting on newlines and adding one after each line leaves exactly one extra newline: a\nb
    // stays a\nb, and a\n stays a\n.
    if (!out.isEmpty()) out.chop(1);
    return out;
}

bool isNoCrontabMessage(const QByteArray& standardError) { return standardError.contains("no crontab for"); }
