#include "store/RowRecords.h"

namespace {

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int compareNumbers(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compareCaseInsensitive(const QString& a, const QString& b)
{
    return sign(QString::compare(a, b, Qt::CaseInsensitive));
}

}  // namespace

int Emailrow::emailIDComparison(const Emailrow& other) const { return compareNumbers(emailID, other.emailID); }

int Emailrow::emailAtchComparison(const Emailrow& other) const
{
    return compareNumbers(emailAtch, other.emailAtch);
}

int Emailrow::emailDateComparison(const Emailrow& other, int dateFormat) const
{
    return sign(QString::compare(reorderDate(emailDate, dateFormat), reorderDate(other.emailDate, dateFormat),
                                 Qt::CaseSensitive));
}

int Emailrow::emailFromComparison(const Emailrow& other) const
{
    return compareCaseInsensitive(emailFrom, other.emailFrom);
}

int Emailrow::emailToComparison(const Emailrow& other) const { return compareCaseInsensitive(emailTo, other.emailTo); }

int Emailrow::emailSubjectComparison(const Emailrow& other) const
{
    return compareCaseInsensitive(emailSubject, other.emailSubject);
}

int Emailrow::emailMailboxComparison(const Emailrow& other) const
{
    return compareCaseInsensitive(emailMailbox, other.emailMailbox);
}

int AcctsRow::acctDescComparison(const AcctsRow& other) const
{
    return compareCaseInsensitive(acctDesc, other.acctDesc);
}

QString reorderDate(const QString& displayDate, int dateFormat)
{
    // Year-month-day text already sorts by date; an order we do not know is left alone as well.
    if (dateFormat != 1 && dateFormat != 2) return displayDate;
    QString s = displayDate;
    s.remove(QLatin1Char('*'));
    // The date is the first ten characters, the blank and the time follow. mid() keeps a short or
    // malformed text from being read past its end.
    const QString tail = s.mid(10);
    const QString date = s.left(10);
    const QString first = date.mid(0, 2);
    const QString second = date.mid(3, 2);
    const QString year = date.mid(6);
    const QString& month = dateFormat == 1 ? first : second;
    const QString& day = dateFormat == 1 ? second : first;
    return year + QLatin1Char('-') + month + QLatin1Char('-') + day + tail;
}

bool containsString(const QString& haystack, const QString& needle)
{
    return !needle.isEmpty() && haystack.contains(needle, Qt::CaseSensitive);
}
