#pragma once
// The dates of archiving: stored as "%Y-%m-%d %H:%M:%S" in local time and compared as text.
#include <QString>

#include <optional>

// A point in time (seconds since the epoch) as stored date text, in the local time zone.
QString storedDateText(qint64 secondsSinceEpoch);

// A date written the way mailers and people write it: GMime's lenient date parser, then ISO 8601 with a
// "T" and day.month.year forms (local time when no zone is given). Nothing when no form fits.
std::optional<qint64> parseLenientDate(const QString& text);

// What a message says about its date.
struct MessageDate {
    bool hasDate = false;               // the message has a Date field
    std::optional<qint64> pointInTime;  // the date that field names, when it can be read
    std::optional<QString> dateField;   // the field's value
};

// The date text of a message, or nothing when the message is to be skipped. A message dated later than
// 5 seconds before `now` (seconds since the epoch), or with an unreadable date, counts as undated: without
// a From it is skipped, otherwise it gets its Date field, read leniently when that works, else as it is.
// Without any date the text is empty.
std::optional<QString> messageDateText(const MessageDate& date, bool hasFrom, double now);

// The date that a "received" field ends with: what follows its first "; ", less its last 6 characters
// (the zone). Nothing when there is no "; " or no more than 6 characters follow it.
std::optional<QString> dateFromReceived(const QString& received);

// Whether a date text lies inside the window, bounds included, compared as text by character code.
bool insideDateWindow(const QString& date, const QString& begin, const QString& end);
// Whether the window is the one of every date pop-up on "All" (1901-01-01 to 2050-12-31), which stands for
// no window at all: no message is left out for its date.
bool coversEveryDate(const QString& begin, const QString& end);

// The last day of a month as the date pop-ups write it: month "01".."12", year four digits, answer two
// digits. February has 29 days in a leap year; a year that is not a number counts as a common year.
QString lastDayOfMonthText(const QString& month, const QString& year);
