#include "archiving/DateText.h"

#include "archiving/MimeMessage.h"

// GLib's headers use the word that Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QDateTime>

#include <ctime>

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

// The text with the year of an RFC 5322 date ([day-name ","] day month year ...) written in four digits, when it
// has fewer significant digits.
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
    if (year == monthEnd || yearEnd == year || yearEnd - year > 4) return text;
    int value = QStringView(text).sliced(year, yearEnd - year).toInt();
    if (value >= 1000) return text;
    value += value < 50 ? 2000 : 1900;
    return text.left(year) + QString::number(value) + text.mid(yearEnd);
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
    const QString trimmed = withFullYear(text.trimmed());
    if (trimmed.isEmpty()) return std::nullopt;
    initMime();
    if (GDateTime* date = g_mime_utils_header_decode_date(trimmed.toUtf8().constData())) {
        const qint64 seconds = g_date_time_to_unix(date);
        g_date_time_unref(date);
        return seconds;
    }
    // GMime takes no year before 1969. Qt reads those, without the day name, which it would hold against a
    // date that falls on another day.
    const QDateTime parsed = QDateTime::fromString(trimmed.mid(afterDayName(trimmed)), Qt::RFC2822Date);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toSecsSinceEpoch();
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
    // An asctime date without a zone is read as UTC, as RFC 4155 has it.
    return parseLenientDate(rest.mid(afterSender + 1));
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
