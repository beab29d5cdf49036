#pragma once
// The dates of archiving: stored as "%Y-%m-%d %H:%M:%S" in local time and compared as text.
#include <QByteArrayView>
#include <QString>

#include <optional>

// A point in time (seconds since the epoch) as stored date text, in the local time zone. Empty when its year
// falls outside 1000 to 9999, which the stored form cannot hold.
QString storedDateText(qint64 secondsSinceEpoch);
// Whether a text is a stored date: "%Y-%m-%d %H:%M:%S" naming a real day and time, years 1000 to 9999.
bool isStoredDate(const QString& text);

// A date as mail headers write it: RFC 5322 with its obsolete forms (comments and blanks inside, a day name
// without its comma, a leap second, "am"/"pm", zones without a sign or with a name, "day-Mon-year", asctime),
// then other forms as GMime reads them. A year as section 4.3 says: two digits 0 to 49 are 2000 to 2049, 50 to 99
// are 1950 to 1999, three digits are 1900 later, four are the year as written. Military and unknown zone names
// count as -0000, and so does a missing zone. Nothing when the text is no such date.
std::optional<qint64> parseMailDate(const QString& text);
// A date written the way mailers and people write it: a mail date as above, then ISO 8601 with a "T" and
// day.month.year forms (local time when no zone is given). Nothing when no form fits.
std::optional<qint64> parseLenientDate(const QString& text);

// What a message says about its date.
struct MessageDate {
    bool hasDate = false;               // the message has a Date field
    std::optional<qint64> pointInTime;  // the date that field names, when it can be read
    std::optional<QString> dateField;   // the field's value
};

// The date text of a message, or nothing when the message is to be skipped. A message dated later than
// 5 seconds before `now` (seconds since the epoch), or with an unreadable date, counts as undated: without
// a From it is skipped, otherwise it gets its Date field read leniently. Empty when the message gives no date
// that can be read: the caller's fallbacks decide then.
std::optional<QString> messageDateText(const MessageDate& date, bool hasFrom, double now);

// The date that a "received" field ends with: what follows its last ";". Nothing when that is no date.
std::optional<qint64> dateFromReceived(const QString& received);
// The date of an mbox separator line ("From ", the sender, an asctime date; the "From " may be gone already),
// local time unless the line names a zone. Nothing when the line names no date.
std::optional<qint64> dateFromSeparatorLine(QByteArrayView line);
// The local time zone's offset from UTC, in seconds east, at a stored date (itself local time). Nothing when the
// text is no stored date.
std::optional<int> localOffsetOfStoredDate(const QString& stored);

// A window of stored date texts, bounds included. An empty bound leaves its side open.
struct DateWindow {
    QString begin;  // "YYYY-MM-DD 00:00:00", or empty: no lower bound
    QString end;    // "YYYY-MM-DD 23:59:59", or empty: no upper bound
};
// The window of six date pop-up titles (month, day, year of each side: "All", two digits, four digits). A side
// whose year is "All" is open. Otherwise an "All" month is January or December, an "All" begin day the 1st and
// an "All" end day the last day of the end month in the end year.
DateWindow dateWindowFromTitles(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                                const QString& endMo, const QString& endDa, const QString& endYr);

// Whether a date text lies inside the window, bounds included, compared as text by character code. An empty
// bound leaves its side open.
bool insideDateWindow(const QString& date, const QString& begin, const QString& end);
// Whether the window is open on both sides: no message is left out for its date.
bool coversEveryDate(const QString& begin, const QString& end);

// The last day of a month as the date pop-ups write it: month "01".."12", year four digits, answer two
// digits. February has 29 days in a leap year; a year that is not a number counts as a common year.
QString lastDayOfMonthText(const QString& month, const QString& year);
