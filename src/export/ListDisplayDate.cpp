/*
 * Turns a stored date text into the form a results-list row shows, reordering its parts, swapping
 * the separator and marking tagged messages as the preferences ask.
 */
#include "export/ListDisplayDate.h"

QString listDisplayDate(const QString& stored, int dateFormat, int separator, bool tagged)
{
    static const QLatin1String separators[] = {QLatin1String("-"), QLatin1String("/"), QLatin1String(".")};
    // A separator outside 0 to 2 falls back to "-".
    const QLatin1String sep = separators[separator >= 0 && separator <= 2 ? separator : 0];
    QString out;
    if (dateFormat == 0 && separator == 0) {
        out = stored;
    } else if (dateFormat == 0) {
        out = stored;
        out.replace(QLatin1Char('-'), sep);
    } else {
        // A text too short to hold a date and a time keeps all its parts empty.
        const bool whole = stored.size() >= 19;
        const QString year = whole ? stored.mid(0, 4) : QString();
        const QString month = whole ? stored.mid(5, 2) : QString();
        const QString day = whole ? stored.mid(8, 2) : QString();
        const QString time = whole ? stored.mid(10) : QString();
        // "2021-03-04 10:20:30" with format 2 and separator 1 gives "04/03/2021 10:20:30"; the
        // time keeps the leading space it takes from index 10.
        out = dateFormat == 2 ? day + sep + month + sep + year + time : month + sep + day + sep + year + time;
    }
    if (tagged) out += QLatin1Char('*');
    return out;
}
