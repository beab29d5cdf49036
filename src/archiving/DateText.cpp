#include "archiving/DateText.h"

#include "archiving/MimeMessage.h"

// GLib's headers use the word that Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QDateTime>
#include <QRegularExpression>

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

bool isStoredDate(const QString& text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})")));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return false;
    const auto part = [&m](int i) { return m.capturedView(i).toInt(); };
    return part(1) >= 1000 && QDate(part(1), part(2), part(3)).isValid() && QTime(part(4), part(5), part(6)).isValid();
}

namespace {

// The text with the year of an RFC 5322 date ([day-name ","] day month year ...) written in four digits, when it
// has fewer significant digits.
QString withFullYear(const QString& text)
{
    static const QRegularExpression date(
        QStringLiteral("^(\\s*(?:[A-Za-z]+\\s*,\\s*)?[0-9]{1,2}\\s+[A-Za-z]+\\s+)([0-9]{1,4})(?![0-9])"));
    const QRegularExpressionMatch m = date.match(text);
    if (!m.hasMatch()) return text;
    int year = m.capturedView(2).toInt();
    if (year >= 1000) return text;
    year += year < 50 ? 2000 : 1900;
    return m.captured(1) + QString::number(year) + text.mid(m.capturedEnd(2));
}

}  // namespace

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
    static const QRegularExpression dayName(QStringLiteral("^[A-Za-z]+\\s*,\\s*"));
    const QDateTime parsed = QDateTime::fromString(QString(trimmed).remove(dayName), Qt::RFC2822Date);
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

bool insideDateWindow(const QString& date, const QString& begin, const QString& end)
{
    return !(date < begin) && !(date > end);
}

bool coversEveryDate(const QString& begin, const QString& end)
{
    return begin == QLatin1String("1901-01-01 00:00:00") && end == QLatin1String("2050-12-31 23:59:59");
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
