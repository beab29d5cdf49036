#include "archiving/DateText.h"

#include "archiving/MimeMessage.h"

// GLib's headers use the word that Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QDateTime>
#include <QStringList>

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <utility>

QString storedDateText(qint64 secondsSinceEpoch)
{
    const time_t t = time_t(secondsSinceEpoch);
    struct tm local {};
    char text[64];
    if (!localtime_r(&t, &local)) return QString();
    const long long year = 1900LL + local.tm_year;
    if (year < 1000 || year > 9999) return QString();
    if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return QString();
    return QString::fromLatin1(text);
}

namespace {

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The end of a run of characters that `keep` takes, from `at` on.
template <class Keep>
qsizetype runEnd(const QString& text, qsizetype at, Keep keep)
{
    while (at < text.size() && keep(text[at])) ++at;
    return at;
}

qsizetype afterSpaces(const QString& text, qsizetype at)
{
    return runEnd(text, at, [](QChar c) { return c.isSpace(); });
}

// Where an RFC 5322 date goes on after its day name and comma ("Tue, "); 0 when it starts without one.
qsizetype afterDayName(const QString& text)
{
    const qsizetype name = runEnd(text, 0, isAsciiLetter);
    if (name == 0) return 0;
    const qsizetype comma = afterSpaces(text, name);
    return comma < text.size() && text[comma] == u',' ? afterSpaces(text, comma + 1) : 0;
}

// A year as RFC 5322 section 4.3 reads its digits: two (or one) are 2000 to 2049 or 1950 to 1999, three are 1900
// later, four are the year as written. Nothing for more than four.
std::optional<int> yearOfDigits(QStringView digits)
{
    const int value = digits.toInt();
    switch (digits.size()) {
    case 1:
    case 2: return value + (value < 50 ? 2000 : 1900);
    case 3: return value + 1900;
    case 4: return value;
    default: return std::nullopt;
    }
}

// The text with the year of an RFC 5322 date ([day-name ","] day month year ...) written in four digits, when it
// is written in fewer: for a parser that reads them otherwise.
QString withFullYear(const QString& text)
{
    const qsizetype day = afterDayName(text);
    const qsizetype dayEnd = runEnd(text, day, isAsciiDigit);
    if (dayEnd == day || dayEnd - day > 2) return text;
    const qsizetype month = afterSpaces(text, dayEnd);
    const qsizetype monthEnd = runEnd(text, month, isAsciiLetter);
    if (month == dayEnd || monthEnd == month) return text;
    const qsizetype year = afterSpaces(text, monthEnd);
    const qsizetype yearEnd = runEnd(text, year, isAsciiDigit);
    if (year == monthEnd || yearEnd == year || yearEnd - year > 3) return text;
    const std::optional<int> value = yearOfDigits(QStringView(text).sliced(year, yearEnd - year));
    return text.left(year) + QString::number(*value) + text.mid(yearEnd);
}

// A date and time as a mail header writes it, with the zone's offset east of UTC in seconds when it names one.
struct MailDateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::optional<int> offset;
};

bool isDigits(QStringView text)
{
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!isAsciiDigit(c)) return false;
    return true;
}

bool isLetters(QStringView text)
{
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!isAsciiLetter(c)) return false;
    return true;
}

// The index of a name given as its three-letter abbreviation or as the whole English name, in any case; -1 when
// it is none of them.
int nameIndex(QStringView token, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* full : names) {
        const QLatin1String name(full);
        if (token.compare(name.first(3), Qt::CaseInsensitive) == 0 || token.compare(name, Qt::CaseInsensitive) == 0)
            return i;
        ++i;
    }
    return -1;
}

// 1 to 12; 0 when the token names no month.
int monthOf(QStringView token)
{
    return 1 + nameIndex(token, {"January", "February", "March", "April", "May", "June", "July", "August",
                                 "September", "October", "November", "December"});
}

bool isDayName(QStringView token)
{
    return nameIndex(token, {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}) >= 0;
}

// The text with each comment (parentheses, nested, with quoted pairs) replaced by a blank.
QString withoutComments(const QString& text)
{
    QString out;
    out.reserve(text.size());
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth > 0 && c == u'\\') {
            ++i;
        } else if (c == u'(') {
            if (depth++ == 0) out += u' ';
        } else if (depth > 0 && c == u')') {
            --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// "+hhmm", "-hhmm", an unsigned "hhmm" where `unsigned4` allows it, or a name: the offset east of UTC in seconds.
// The names of RFC 5322 have their offsets; military letters and other names stand for -0000, as it says.
std::optional<int> zoneOffset(QStringView token, bool unsigned4)
{
    const bool signedForm = token.size() == 5 && (token[0] == u'+' || token[0] == u'-') && isDigits(token.sliced(1));
    if (signedForm || (unsigned4 && token.size() == 4 && isDigits(token))) {
        const QStringView digits = token.last(4);
        const int hours = digits.first(2).toInt(), minutes = digits.last(2).toInt();
        if (minutes > 59) return std::nullopt;
        return (token[0] == u'-' ? -60 : 60) * (hours * 60 + minutes);
    }
    if (!isLetters(token) || token.size() > 5) return std::nullopt;
    static const struct { const char* name; int hours; } named[] = {
        {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
    };
    for (const auto& n : named)
        if (token.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) return n.hours * 3600;
    return 0;
}

// "am" or "pm": the hours that the 12-hour clock adds (0 or 12).
bool isMeridiem(QStringView token, int& meridiem)
{
    if (token.compare(QLatin1String("am"), Qt::CaseInsensitive) == 0) meridiem = 0;
    else if (token.compare(QLatin1String("pm"), Qt::CaseInsensitive) == 0) meridiem = 12;
    else return false;
    return true;
}

// "h:mm", "h:mm:ss", either with "am" or "pm" joined on; hours, minutes, seconds and the marker's 12-hour shift
// (-1 without one).
bool readTime(QStringView token, MailDateParts& p, int& meridiem)
{
    meridiem = -1;
    if (token.size() > 2 && isLetters(token.last(2))) {
        if (!isMeridiem(token.last(2), meridiem)) return false;
        token.chop(2);
    }
    const auto parts = token.split(u':');
    if (parts.size() < 2 || parts.size() > 3) return false;
    for (const QStringView part : parts)
        if (!isDigits(part) || part.size() > 2) return false;
    p.hour = parts[0].toInt();
    p.minute = parts[1].toInt();
    p.second = parts.size() == 3 ? parts[2].toInt() : 0;
    return p.hour <= 23 && p.minute <= 59 && p.second <= 60;  // 60: a leap second
}

// The 12-hour clock: 12 am is 0 h, 1 pm 13 h. An hour outside 1 to 12 keeps its value.
void applyMeridiem(MailDateParts& p, int meridiem)
{
    if (meridiem >= 0 && p.hour >= 1 && p.hour <= 12) p.hour = p.hour % 12 + meridiem;
}

bool isLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

bool isRealDay(int year, int month, int day)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    return day <= days[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

// The words of a date: comments dropped, blanks and commas between words, none around the colons of a time,
// and "day-Mon-year" as three words.
QStringList dateTokens(const QString& text)
{
    const QString plain = withoutComments(text);
    QStringList tokens;
    QString word;
    for (const QChar c : plain) {
        if (c.isSpace() || c == u',') {
            if (!word.isEmpty() && !word.endsWith(u':')) tokens << std::exchange(word, QString());
            continue;
        }
        if (c == u':' && word.isEmpty() && !tokens.isEmpty()) word = tokens.takeLast();
        word += c;
    }
    if (!word.isEmpty()) tokens << word;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QStringList parts = tokens[i].split(u'-');
        if (parts.size() == 3 && isDigits(parts[0]) && isLetters(parts[1]) && isDigits(parts[2])) {
            tokens.remove(i);
            for (qsizetype k = 0; k < 3; ++k) tokens.insert(i + k, parts[k]);
            break;
        }
    }
    return tokens;
}

// A date of RFC 5322 with its obsolete forms, "day-Mon-year" and asctime's "Mon day time [zone] year [zone]",
// each after an optional day name. Nothing when the text has another form.
std::optional<MailDateParts> mailDateParts(const QString& text)
{
    const QStringList tokens = dateTokens(text);
    qsizetype i = 0;
    const auto next = [&]() -> QStringView { return i < tokens.size() ? QStringView(tokens[i++]) : QStringView(); };
    QStringView token = next();
    if (isDayName(token)) token = next();

    MailDateParts p;
    int meridiem = -1;
    std::optional<int> year;
    const auto takeZone = [&p](QStringView zone, bool unsigned4) {
        p.offset = zoneOffset(zone, unsigned4);
        return p.offset.has_value();
    };
    if (isDigits(token) && token.size() <= 2) {
        // day month year time [am|pm] [zone]
        p.day = token.toInt();
        p.month = monthOf(next());
        token = next();
        year = isDigits(token) ? yearOfDigits(token) : std::nullopt;
        if (!p.month || !year || !readTime(next(), p, meridiem)) return std::nullopt;
        token = next();
        if (meridiem < 0 && isMeridiem(token, meridiem)) token = next();
        if (!token.isEmpty() && !takeZone(token, true)) return std::nullopt;
    } else if ((p.month = monthOf(token))) {
        // Mon day time [zone] year [zone]
        token = next();
        if (!isDigits(token) || token.size() > 2) return std::nullopt;
        p.day = token.toInt();
        if (!readTime(next(), p, meridiem)) return std::nullopt;
        token = next();
        if (!isDigits(token)) {
            if (!takeZone(token, false)) return std::nullopt;
            token = next();
        }
        year = isDigits(token) ? yearOfDigits(token) : std::nullopt;
        if (!year) return std::nullopt;
        token = next();
        if (!p.offset && !token.isEmpty() && !takeZone(token, false)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    p.year = *year;
    applyMeridiem(p, meridiem);
    if (!isRealDay(p.year, p.month, p.day)) return std::nullopt;
    return p;
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
qint64 daysSinceEpoch(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yearOfEra = y - era * 400;
    const qint64 dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The point in time of the parts, their clock read in UTC less the zone's offset (none: UTC).
qint64 secondsOf(const MailDateParts& p)
{
    return daysSinceEpoch(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 + p.second -
           p.offset.value_or(0);
}

// The point in time of the parts' clock read in the local time zone, as storedDateText writes it.
std::optional<qint64> localSecondsOf(const MailDateParts& p)
{
    struct tm local {};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    local.tm_isdst = -1;
    errno = 0;
    const time_t t = mktime(&local);
    if (t == time_t(-1) && errno != 0) return std::nullopt;
    return qint64(t);
}

// A stored date ("%Y-%m-%d %H:%M:%S") as parts without a zone.
std::optional<MailDateParts> storedDateParts(const QString& stored)
{
    if (!isStoredDate(stored)) return std::nullopt;
    const auto part = [&stored](qsizetype at, qsizetype length) { return QStringView(stored).sliced(at, length).toInt(); };
    MailDateParts p;
    p.year = part(0, 4);
    p.month = part(5, 2);
    p.day = part(8, 2);
    p.hour = part(11, 2);
    p.minute = part(14, 2);
    p.second = part(17, 2);
    return p;
}

}  // namespace

bool isStoredDate(const QString& text)
{
    static const char form[] = "0000-00-00 00:00:00";
    if (text.size() != qsizetype(sizeof form - 1)) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool ok = form[i] == '0' ? isAsciiDigit(text[i]) : text[i] == QLatin1Char(form[i]);
        if (!ok) return false;
    }
    const auto part = [&text](qsizetype at, qsizetype length) { return QStringView(text).sliced(at, length).toInt(); };
    return part(0, 4) >= 1000 && QDate(part(0, 4), part(5, 2), part(8, 2)).isValid() &&
           QTime(part(11, 2), part(14, 2), part(17, 2)).isValid();
}

std::optional<qint64> parseMailDate(const QString& text)
{
    if (const auto parts = mailDateParts(text)) return secondsOf(*parts);
    // Other forms, such as "2024-01-05 08:00:00 +0000", as GMime reads them.
    const QString trimmed = withFullYear(text.trimmed());
    if (trimmed.isEmpty()) return std::nullopt;
    initMime();
    GDateTime* date = g_mime_utils_header_decode_date(trimmed.toUtf8().constData());
    if (!date) return std::nullopt;
    const qint64 seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return seconds;
}

std::optional<qint64> parseLenientDate(const QString& text)
{
    if (const auto seconds = parseMailDate(text)) return seconds;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    static const char* const forms[] = {"d.M.yyyy H:mm:ss", "d.M.yyyy H:mm", "d.M.yyyy"};
    for (const char* form : forms) {
        if (parsed.isValid()) break;
        parsed = QDateTime::fromString(trimmed, QLatin1String(form));
    }
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toSecsSinceEpoch();
}

std::optional<QString> messageDateText(const MessageDate& date, bool hasFrom, double now)
{
    if (!date.hasDate) return QString();
    if (date.pointInTime && double(*date.pointInTime) <= now - 5.0) return storedDateText(*date.pointInTime);
    if (!hasFrom) return std::nullopt;
    if (!date.dateField) return QString();
    if (const auto seconds = parseLenientDate(*date.dateField)) return storedDateText(*seconds);
    return QString();
}

std::optional<qint64> dateFromReceived(const QString& received)
{
    // The date-time always follows the field's last ";"; a comment before it may hold one of its own.
    const qsizetype cut = received.lastIndexOf(QLatin1Char(';'));
    if (cut < 0) return std::nullopt;
    return parseLenientDate(received.mid(cut + 1));
}

std::optional<qint64> dateFromSeparatorLine(QByteArrayView line)
{
    QString rest = QString::fromLatin1(line).trimmed();
    if (rest.startsWith(QLatin1String("From "))) rest = rest.mid(5).trimmed();
    const qsizetype afterSender = rest.indexOf(QLatin1Char(' '));
    if (afterSender < 0) return std::nullopt;
    const QString date = rest.mid(afterSender + 1);
    // A date without a zone is local time: the mbox export writes the stored date so, and so do the mailers
    // that write ctime's text.
    if (const auto parts = mailDateParts(date)) return parts->offset ? secondsOf(*parts) : localSecondsOf(*parts);
    return parseLenientDate(date);
}

std::optional<int> localOffsetOfStoredDate(const QString& stored)
{
    const std::optional<MailDateParts> parts = storedDateParts(stored);
    if (!parts) return std::nullopt;
    const std::optional<qint64> local = localSecondsOf(*parts);
    if (!local) return std::nullopt;
    return int(secondsOf(*parts) - *local);
}

DateWindow dateWindowFromTitles(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                                const QString& endMo, const QString& endDa, const QString& endYr)
{
    const auto titleOr = [](const QString& title, const char* fallback) {
        return title == QLatin1String("All") ? QString::fromLatin1(fallback) : title;
    };
    DateWindow w;
    if (beginYr != QLatin1String("All"))
        w.begin = QStringLiteral("%1-%2-%3 00:00:00").arg(beginYr, titleOr(beginMo, "01"), titleOr(beginDa, "01"));
    if (endYr != QLatin1String("All")) {
        const QString month = titleOr(endMo, "12");
        // 29 February of a leap year lies inside a window that ends with February.
        const QString day = endDa == QLatin1String("All") ? lastDayOfMonthText(month, endYr) : endDa;
        w.end = QStringLiteral("%1-%2-%3 23:59:59").arg(endYr, month, day);
    }
    return w;
}

bool insideDateWindow(const QString& date, const QString& begin, const QString& end)
{
    return (begin.isEmpty() || !(date < begin)) && (end.isEmpty() || !(date > end));
}

bool coversEveryDate(const QString& begin, const QString& end)
{
    return begin.isEmpty() && end.isEmpty();
}

QString lastDayOfMonthText(const QString& month, const QString& year)
{
    if (month == QLatin1String("04") || month == QLatin1String("06") || month == QLatin1String("09") ||
        month == QLatin1String("11"))
        return QStringLiteral("30");
    if (month != QLatin1String("02")) return QStringLiteral("31");
    bool isNumber = false;
    const int y = year.toInt(&isNumber);
    const bool leap = isNumber && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return leap ? QStringLiteral("29") : QStringLiteral("28");
}
