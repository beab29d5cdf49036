#include "export/MboxFormat.h"

#include "archiving/DateText.h"
#include "archiving/MimeMessage.h"
#include "store/RowCallbacks.h"

// GLib's headers use the word that Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

const QByteArray boundaryLine = "\n--VelloranBoundary";

// A part's text whose line reads as the boundary would end the part there: such a line gets a leading blank,
// as a "From " line does in the mbox.
QByteArray withoutBoundaryLines(QByteArray text)
{
    const QByteArray word = boundaryLine.mid(1);
    if (!text.contains(word)) return text;
    text.replace(boundaryLine, "\n " + word);
    if (text.startsWith(word)) text.prepend(' ');
    return text;
}

// RFC 2046 allows a message/* part no encoding but 7bit, 8bit or binary.
bool isMessageType(const QString& type)
{
    return type.trimmed().startsWith(QLatin1String("message/"), Qt::CaseInsensitive);
}

bool isSevenBit(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (uchar(c) >= 0x80) return false;
    return true;
}

// A text GMime made, taken over and freed.
QString takeGMimeText(char* text)
{
    const std::unique_ptr<char, decltype(&g_free)> owned(text, &g_free);
    return text ? QString::fromUtf8(text) : QString();
}

// Printable ASCII (and the tab) goes into a header as it stands.
bool isPlainHeaderText(const QString& value)
{
    for (const QChar c : value)
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() > 0x7E) return false;
    return true;
}

// The value as UTF-8 for GMime, which takes C strings: a NUL, which no header can hold, is left out.
QByteArray gmimeText(const QString& value)
{
    QByteArray utf8 = value.toUtf8();
    utf8.replace('\0', QByteArrayView());
    return utf8;
}

// "Name: value\n". Any other value (line breaks and other control characters, letters beyond ASCII) goes in
// as RFC 2047 encoded words, folded, so that it stays one header and reads back as it was stored.
QString headerLine(const char* name, const QString& value, bool addresses)
{
    const QString plain = QString::fromLatin1(name) + QStringLiteral(": ") + value + u'\n';
    if (isPlainHeaderText(value)) return plain;
    initMime();
    GMimeFormatOptions* format = g_mime_format_options_get_default();
    const QString encoded =
        takeGMimeText(g_mime_utils_header_encode_text(format, gmimeText(value).constData(), "utf-8"));
    const QByteArray line = (QString::fromLatin1(name) + QStringLiteral(": ") + encoded).toUtf8();
    GMimeParserOptions* parsing = g_mime_parser_options_get_default();
    return takeGMimeText(addresses ? g_mime_utils_structured_header_fold(parsing, format, line.constData())
                                   : g_mime_utils_unstructured_header_fold(parsing, format, line.constData()));
}

// The Content-Type line of an attachment part, with "charset=utf-8" when `utf8` is set. A type or name that
// cannot stand as it is goes through GMime: the type as it reads it (a charset of its own replaced), the name as
// an RFC 2231 parameter.
QString attachmentTypeLine(const QString& type, const QString& name, bool utf8)
{
    if (isPlainHeaderText(type) && isPlainHeaderText(name) && !name.contains(u'"') && !name.contains(u'\\')
        && !(utf8 && type.contains(u';')))
        return QStringLiteral("Content-Type: %1;%2 name=\"%3\"\n")
            .arg(type, utf8 ? QStringLiteral(" charset=utf-8;") : QString(), name);
    initMime();
    GRef<GMimeContentType> contentType(g_mime_content_type_parse(g_mime_parser_options_get_default(),
                                                                 gmimeText(type).constData()));
    if (utf8) g_mime_content_type_set_parameter(contentType.get(), "charset", "utf-8");
    g_mime_content_type_set_parameter(contentType.get(), "name", gmimeText(name).constData());
    return QStringLiteral("Content-Type:") +
           takeGMimeText(g_mime_content_type_encode(contentType.get(), g_mime_format_options_get_default()));
}

// The head of a text/plain part for a body: ASCII goes as 7bit, as it always has; any other text goes as what
// it is, UTF-8 in 8bit, so that a reader takes its characters for what they are.
QByteArray plainTextHead(QByteArrayView utf8)
{
    return isSevenBit(utf8) ? "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\n"
                            : "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n";
}

}  // namespace

QString separatorAddress(const QString& text)
{
    QString address;
    const qsizetype open = text.indexOf(u'<');
    const qsizetype close = open < 0 ? -1 : text.indexOf(u'>', open + 1);
    if (close > open) {
        address = text.mid(open + 1, close - open - 1).trimmed();
    } else {
        static const QRegularExpression between(QStringLiteral("[\\s,<>]+"));
        for (const QString& word : text.split(between, Qt::SkipEmptyParts)) {
            if (word.contains(u'@')) {
                address = word;
                break;
            }
        }
    }
    const bool plain = !address.isEmpty() && std::all_of(address.cbegin(), address.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F;
    });
    return plain ? address : QStringLiteral("MAILER-DAEMON");
}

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
    // The offset the local time zone had then; "-0000" (no zone known) for a date it cannot place.
    const std::optional<int> offset = localOffsetOfStoredDate(
        d.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + t.toString(QStringLiteral("HH:mm:ss")));
    const int minutes = std::abs(offset.value_or(0)) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02d%02d", dayNames[d.dayOfWeek() - 1],
                  d.day(), monthNames[d.month() - 1], d.year(), t.hour(), t.minute(), t.second(),
                  offset.value_or(-1) < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return QString::fromLatin1(text);
}

QString separatorLine(const QString& listFrom, const QString& storedDate)
{
    return QStringLiteral("From ") + separatorAddress(listFrom) + QStringLiteral("  ") +
           separatorDate(storedDateTime(storedDate));
}

QByteArray quotedFromLines(const QByteArray& text)
{
    if (!text.contains("\nFrom ")) return text;
    QByteArray out = text;
    out.replace("\nFrom ", "\n From ");
    return out;
}

QByteArray rebuiltMessage(const EmailRowFields& row, const std::vector<StoredAttachment>& attachments)
{
    QString body = row.rowBodyText;
    const qsizetype cut = body.indexOf(QStringLiteral("ATTACHMENTS:"));
    if (cut >= 0) body.truncate(cut);
    const std::optional<StoredDate> date = storedDateTime(row.dateString);
    // A value the header cannot carry is left out with its line; the message itself is still written.
    const bool hasReplyTo = row.mailtoString.size() >= 2;

    // The separator names the sender, as that of a raw source does.
    QString head = QStringLiteral("From %1 %2\nMIME-Version: 1.0\n")
                       .arg(separatorAddress(row.fromString), separatorDate(date));
    head += headerLine("To", row.toString, true);
    head += headerLine("From", row.fromString, true);
    if (date) head += QStringLiteral("Date: %1\n").arg(headerDate(*date));
    head += headerLine("Subject", row.subjectString, false);
    if (hasReplyTo) head += headerLine("Reply-To", row.mailtoString, true);
    QByteArray m = head.toUtf8();
    const QByteArray bodyText = body.toUtf8();

    if (attachments.empty()) {
        m += plainTextHead(bodyText) + bodyText + "\n\n";
        return m;
    }
    bool alternative = true;
    for (const StoredAttachment& a : attachments)
        if (!a.type.contains(QStringLiteral("text/"), Qt::CaseInsensitive) || a.encode != 0) alternative = false;
    m += alternative ? "Content-Type: multipart/alternative; boundary=VelloranBoundary\n"
                     : "Content-Type: multipart/mixed; boundary=VelloranBoundary\n";
    if (!body.isEmpty()) m += boundaryLine + '\n' + plainTextHead(bodyText) + withoutBoundaryLines(bodyText) + '\n';
    for (const StoredAttachment& a : attachments) {
        const bool stored = a.encode != 0;
        // Bytes travel as Base64 text (an older file's encode_fld 1 row already holds Base64 text); a message
        // goes as it is stored, in 7bit or 8bit; a text as UTF-8, in 8bit when it is not ASCII. Every content
        // loses the white space at its ends.
        QByteArray content;
        const char* encoding = stored ? "base64" : "7bit";
        bool utf8Text = false;
        if (isMessageType(a.type)) {
            content = stored ? a.bytes().trimmed() : a.text().trimmed().toUtf8();
            encoding = isSevenBit(content) ? "7bit" : "8bit";
        } else if (a.encode >= 2 || a.isSingleByte()) {
            content = base64Encode(a.bytes(), 20).trimmed();
        } else {
            content = a.text().trimmed().toUtf8();
            if (!stored && !isSevenBit(content)) {
                encoding = "8bit";
                utf8Text = a.type.trimmed().startsWith(QLatin1String("text/"), Qt::CaseInsensitive);
            }
        }
        m += boundaryLine + "\nContent-Transfer-Encoding: " + encoding + '\n';
        m += attachmentTypeLine(a.type, a.name, utf8Text).toUtf8();
        if (!alternative && (a.type.contains(QStringLiteral("text/")) || stored))
            m += "Content-Disposition: attachment\n\n";
        else
            m += '\n';
        m += withoutBoundaryLines(content) + "\n\n";
    }
    m += "\n--VelloranBoundary--\n\n";
    return m;
}
