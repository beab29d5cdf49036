#include "export/MboxFormat.h"

#include "store/RowCallbacks.h"

#include <cstdio>

namespace {

const char* const dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads one or more digits at pos; false when there are none.
bool readNumber(const QString& text, qsizetype& pos, int& value, int maxDigits)
{
    const qsizetype start = pos;
    value = 0;
    while (pos < text.size() && pos - start < maxDigits && text[pos] >= u'0' && text[pos] <= u'9')
        value = value * 10 + (text[pos++].unicode() - '0');
    return pos > start;
}

bool expect(const QString& text, qsizetype& pos, QChar c)
{
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

const QString boundaryLine = QStringLiteral("\n--VelloranBoundary");

}  // namespace

std::optional<StoredDate> storedDateTime(const QString& text)
{
    qsizetype p = 0;
    int y, mo, d, h, mi, s;
    if (!readNumber(text, p, y, 4) || !expect(text, p, u'-') || !readNumber(text, p, mo, 2) || !expect(text, p, u'-')
        || !readNumber(text, p, d, 2) || !expect(text, p, u' ') || !readNumber(text, p, h, 2) || !expect(text, p, u':')
        || !readNumber(text, p, mi, 2) || !expect(text, p, u':') || !readNumber(text, p, s, 2))
        return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return StoredDate{date, time};
}

QString separatorDate(const std::optional<StoredDate>& date)
{
    if (!date) return QStringLiteral("Mon Jan 1 00:00:00 1900");
    const QDate d = date->date;
    const QTime t = date->time;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d", dayNames[d.dayOfWeek() - 1],
                  monthNames[d.month() - 1], d.day(), t.hour(), t.minute(), t.second(), d.year());
    return QString::fromLatin1(text);
}

QString headerDate(const StoredDate& date)
{
    const QDate d = date.date;
    const QTime t = date.time;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d ", dayNames[d.dayOfWeek() - 1], d.day(),
                  monthNames[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
    return QString::fromLatin1(text);
}

QString separatorLine(const QString& listFrom, const QString& storedDate)
{
    QString line = QStringLiteral("From ");
    if (listFrom.isEmpty()) {
        line += QStringLiteral("?????");
    } else {
        const qsizetype bracket = listFrom.indexOf(u'<');
        line += bracket < 0 ? listFrom : listFrom.mid(bracket);
    }
    return line + QStringLiteral("  ") + separatorDate(storedDateTime(storedDate));
}

QByteArray quotedFromLines(const QByteArray& text)
{
    if (!text.contains("\nFrom ")) return text;
    QByteArray out = text;
    out.replace("\nFrom ", "\n From ");
    return out;
}

QString rebuiltMessage(const EmailRowFields& row, const std::vector<StoredAttachment>& attachments)
{
    QString body = row.rowBodyText;
    const qsizetype cut = body.indexOf(QStringLiteral("ATTACHMENTS:"));
    if (cut >= 0) body.truncate(cut);
    const std::optional<StoredDate> date = storedDateTime(row.dateString);
    // A value the header cannot carry is left out with its line; the message itself is still written.
    const bool hasReplyTo = row.mailtoString.size() >= 2;

    QString m = QStringLiteral("From %1 %2\nMIME-Version: 1.0\nTo: %3\nFrom: %4\n")
                    .arg(hasReplyTo ? row.mailtoString : QStringLiteral("?????"), separatorDate(date), row.toString,
                         row.fromString);
    if (date) m += QStringLiteral("Date: %1\n").arg(headerDate(*date));
    m += QStringLiteral("Subject: %1\n").arg(row.subjectString);
    if (hasReplyTo) m += QStringLiteral("Reply-To: %1\n").arg(row.mailtoString);

    if (attachments.empty()) {
        m += QStringLiteral("Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\n") + body + QStringLiteral("\n\n");
        return m;
    }
    bool alternative = true;
    for (const StoredAttachment& a : attachments)
        if (!a.type.contains(QStringLiteral("text/"), Qt::CaseInsensitive) || a.encode != 0) alternative = false;
    m += QStringLiteral("Content-Type: %1; boundary=VelloranBoundary\n")
             .arg(alternative ? QStringLiteral("multipart/alternative") : QStringLiteral("multipart/mixed"));
    if (!body.isEmpty())
        m += boundaryLine + QStringLiteral("\nContent-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\n") + body
             + u'\n';
    for (const StoredAttachment& a : attachments) {
        const bool base64 = a.encode != 0;
        m += boundaryLine
             + (base64 ? QStringLiteral("\nContent-Transfer-Encoding: base64\n")
                       : QStringLiteral("\nContent-Transfer-Encoding: 7bit\n"));
        m += QStringLiteral("Content-Type: %1; name=\"%2\"\n").arg(a.type, a.name);
        if (!alternative && (a.type.contains(QStringLiteral("text/")) || base64))
            m += QStringLiteral("Content-Disposition: attachment\n\n");
        else
            m += u'\n';
        // Bytes travel as Base64 text; an older file's encode_fld 1 row already holds Base64 text.
        QString content;
        if (a.encode >= 2 || a.isSingleByte()) content = QString::fromLatin1(base64Encode(a.bytes(), 20));
        else content = a.text();
        m += content.trimmed() + QStringLiteral("\n\n");
    }
    m += QStringLiteral("\n--VelloranBoundary--\n\n");
    return m;
}
