/*
 * Builds a mailto link by percent-encoding the address, subject and body as UTF-8 with CRLF line
 * ends, then cutting the body, and the subject when needed, so the link stays below maxBytes.
 * encodedPrefix cuts between whole characters, so a cut never splits a percent escape, a surrogate
 * pair or a CRLF.
 */
#include "export/MailtoUri.h"

namespace {

bool isUnreserved(uchar c)
{
    // "@" counts as unreserved here, so an address keeps its at sign unescaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~' || c == '@';
}

// Line ends of any kind become CRLF, as a mailto body asks; nothing else changes.
QString withCrlfLineEnds(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            // A CR followed by LF yields a single CRLF, so "a\r\nb" does not get two line ends.
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += QStringLiteral("\r\n");
        } else if (c == u'\n') {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

void appendEncoded(QByteArray& out, QByteArrayView utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : utf8) {
        const uchar c = uchar(ch);
        if (isUnreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            // Each other byte becomes %XX in uppercase hex; "é", UTF-8 C3 A9, becomes %C3%A9.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// The longest leading part of text, cut between characters (a CRLF pair and a surrogate pair stay whole),
// whose encoding takes at most budget bytes.
QByteArray encodedPrefix(const QString& text, qsizetype budget)
{
    QByteArray out;
    if (budget <= 0) return out;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype next = i + 1;
        if (text[i].isHighSurrogate() && next < text.size() && text[next].isLowSurrogate()) ++next;
        else if (text[i] == u'\r' && next < text.size() && text[next] == u'\n') ++next;
        QByteArray piece;
        appendEncoded(piece, QStringView(text).mid(i, next - i).toUtf8());
        if (out.size() + piece.size() > budget) break;
        out += piece;
        i = next;
    }
    return out;
}

}  // namespace

QByteArray mailtoEncoded(const QString& text)
{
    QByteArray out;
    appendEncoded(out, withCrlfLineEnds(text).toUtf8());
    return out;
}

QByteArray mailtoUri(const QString& to, const QString& subject, const QString& body, qsizetype maxBytes)
{
    QByteArray head = "mailto:";
    if (to.contains(u'@')) head += mailtoEncoded(to);
    head += "?subject=";
    QByteArray encodedSubject = mailtoEncoded(subject);
    QByteArray encodedBody = mailtoEncoded(body);
    const QByteArray bodyKey = "&body=";
    // With the default 100000 the link may take at most 99999 bytes.
    const qsizetype limit = maxBytes - 1;  // "below maxBytes"
    qsizetype total = head.size() + encodedSubject.size() + bodyKey.size() + encodedBody.size();
    if (total > limit) {
        // room is what is left for the body; when it is negative the body comes out empty and the
        // subject is cut to what the head and "&body=" leave.
        const qsizetype room = limit - head.size() - encodedSubject.size() - bodyKey.size();
        encodedBody = encodedPrefix(withCrlfLineEnds(body), room);
        if (room < 0) encodedSubject = encodedPrefix(withCrlfLineEnds(subject), limit - head.size() - bodyKey.size());
    }
    return head + encodedSubject + bodyKey + encodedBody;
}
