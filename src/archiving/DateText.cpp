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
    if (!localtime_r(&t, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return QString();
    return QString::fromLatin1(text);
}

std::optional<qint64> parseLenientDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    initMime();
    if (GDateTime* date = g_mime_utils_header_decode_date(trimmed.toUtf8().constData())) {
        const qint64 seconds = g_date_time_to_unix(date);
        g_date_time_unref(date);
        return seconds;
    }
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
    return *date.dateField;
}

std::optional<QString> dateFromReceived(const QString& received)
{
    const qsizetype cut = received.indexOf(QLatin1String("; "));
    if (cut < 0) return std::nullopt;
    const QString tail = received.mid(cut + 2);
    if (tail.size() <= 6) return std::nullopt;
    return tail.left(tail.size() - 6);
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
