/*
 * Turns the statistics figures into report text. statsCount forces thousands separators whatever
 * the locale's number options say. statsDatePart keeps a stored date only up to its first blank.
 * statsReportText writes the sections in a fixed order: dates, the four totals, years, top
 * senders, top recipients, then mailboxes when asked for.
 */
#include "browse/StatsReport.h"

QString statsCount(qint64 value, const QLocale& locale)
{
    QLocale grouped = locale;
    // Only the OmitGroupSeparator bit is cleared, so the locale's other options stay; a locale
    // that omits separators by default still prints 1234567 as "1,234,567" in English.
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(value);
}

QString statsDatePart(const QString& stored)
{
    // A text with no blank comes back whole, so a stored date without a time part is still shown.
    const int blank = stored.indexOf(QLatin1Char(' '));
    return blank < 0 ? stored : stored.left(blank);
}

QString statsReportText(const StatsFigures& f, const QLocale& locale)
{
    auto count = [&](qint64 v) { return statsCount(v, locale); };
    auto countText = [&](const QString& text) { return count(text.toLongLong()); };
    auto nameLines = [&](const std::vector<std::pair<QString, QString>>& rows) {
        QString out;
        for (const auto& [name, n] : rows)
            out += QLatin1Char('\t') + countText(n).leftJustified(9, QLatin1Char(' ')) + QLatin1Char('\t') + name +
                   QLatin1Char('\n');
        return out;
    };

    QString r;
    if (!f.firstDate.isEmpty()) r += QStringLiteral("\nFrom %1 thru ").arg(f.firstDate);
    if (!f.lastDate.isEmpty()) r += QStringLiteral("%1\n\n").arg(f.lastDate);
    r += QStringLiteral("Total Number of emails in date range: %1\n\n").arg(count(f.total));
    r += QStringLiteral("Number of emails with attachments:    %1\n\n").arg(count(f.withAttachments));
    r += QStringLiteral("Number of emails with tags:           %1\n\n").arg(count(f.withTags));
    r += QStringLiteral("Number of mailboxes:                  %1\n\n").arg(count(f.mailboxes));
    r += QStringLiteral("By Year:\n");
    for (const auto& [year, n] : f.years) r += QStringLiteral("\t%1:  %2\n").arg(year).arg(count(n));
    r += QStringLiteral("\nTop %1 Senders:\n").arg(f.topText);
    r += nameLines(f.senders);
    r += QStringLiteral("\nTop %1 Recipients:\n").arg(f.topText);
    r += nameLines(f.recipients);
    r += QLatin1Char('\n');
    if (f.byMailbox) {
        // When the mailbox query failed, the heading and its rows are both left out, but the
        // closing blank line is still written.
        if (f.mailboxQueryOk) r += QStringLiteral("By Mailbox:\n") + nameLines(f.mailboxRows);
        r += QLatin1Char('\n');
    }
    return r;
}
