#include "archiving/MailFraming.h"

#include "store/PropertyList.h"

#include <QChar>
#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The first character of UTF-8 text and its length in bytes; U+FFFD for an invalid sequence.
char32_t firstCharacter(QByteArrayView text, qsizetype* length)
{
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    const qsizetype n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    *length = n;
    const QString decoded = QString::fromUtf8(text.first(std::min(n, text.size())));
    if (decoded.size() >= 2 && decoded.at(0).isHighSurrogate() && decoded.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(decoded.at(0), decoded.at(1));
    return decoded.isEmpty() ? char32_t(0xFFFD) : char32_t(decoded.at(0).unicode());
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where the property list that ends the text starts (its "<?xml"), -1 when the text does not end with one.
// Only the trailing list is Apple Mail's framing: a list quoted in a body stays where it is. A list cut short,
// with no "</plist>" after its start, runs to the end of the text: it is the framing too.
qsizetype trailingPlistStart(QByteArrayView text)
{
    qsizetype end = text.size();
    while (end > 0 && isAsciiSpace(text[end - 1])) --end;
    const QByteArrayView body = text.first(end);
    const qsizetype x = body.lastIndexOf("<?xml");
    if (x < 0) return -1;
    const qsizetype close = body.indexOf("</plist>", x);
    if (close >= 0 && close + qsizetype(std::strlen("</plist>")) != body.size()) return -1;
    qsizetype m = body.indexOf("Apple//DTD PLIST", x);
    const qsizetype older = body.indexOf("Apple Computer//DTD PLIST", x);
    if (m < 0 || (older >= 0 && older < m)) m = older;
    if (m < 0 || m - x > 100) return -1;
    return x;
}

// The text between the end of the first `open` and the first `close`; false when `close` is missing or no
// `open` comes before it.
bool textBetween(QByteArrayView line, QByteArrayView open, QByteArrayView close, QString* value)
{
    const qsizetype c = line.indexOf(close);
    if (c < 0) return false;
    const qsizetype o = line.indexOf(open);
    if (o < 0 || o > c) return false;
    *value = QString::fromUtf8(line.sliced(o + open.size(), c - o - open.size()));
    return true;
}

std::vector<QByteArrayView> splitLines(QByteArrayView text)
{
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = text.indexOf('\n', start);
        if (nl < 0) break;
        lines.push_back(text.sliced(start, nl - start));
        start = nl + 1;
    }
    lines.push_back(text.sliced(start));
    return lines;
}

// A string value starting on line i + 1, joined with the following lines (without line breaks) until a
// "</string>" comes. Answers the line after the last one joined, or i + 1 when the lines run out; `taken`
// says whether the field was set.
qsizetype readStringValue(const std::vector<QByteArrayView>& lines, qsizetype i, QString* field, bool* taken)
{
    const qsizetype n = qsizetype(lines.size());
    const QByteArrayView first = lines[size_t(i + 1)];
    if (first.contains("</string>")) {
        *taken = textBetween(first, "<string>", "</string>", field);
        return i + 1;
    }
    QByteArray joined = first.toByteArray();
    for (qsizetype j = i + 2; j < n; ++j) {
        const qsizetype searchFrom = std::max<qsizetype>(0, joined.size() - 8);
        joined += lines[size_t(j)];
        if (joined.indexOf("</string>", searchFrom) >= 0) {
            *taken = textBetween(joined, "<string>", "</string>", field);
            return j + 1;
        }
    }
    *taken = false;
    return i + 1;
}

// The strings of an array value whose "<array>" stands on line i + 1, each appended with a space before it.
void readArrayValue(const std::vector<QByteArrayView>& lines, qsizetype i, QString* field)
{
    const qsizetype n = qsizetype(lines.size());
    for (qsizetype j = i + 2; j < n; ++j) {
        const QByteArrayView line = lines[size_t(j)];
        if (line.contains("</array>")) break;
        const qsizetype open = line.indexOf("<string>");
        if (open < 0) continue;
        const qsizetype valueStart = open + qsizetype(std::strlen("<string>"));
        const qsizetype close = line.indexOf("</string>", valueStart);
        if (close < 0) break;
        *field += QLatin1Char(' ');
        *field += QString::fromUtf8(line.sliced(valueStart, close - valueStart));
    }
}

// Where the message starts inside a framed text: after a length line, then after one white-space character.
qsizetype messageBegin(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype length = 0;
    if (text.isEmpty()) return 0;
    if (QChar::isDigit(firstCharacter(text, &length))) {
        const qsizetype nl = text.indexOf('\n');
        if (nl >= 0) begin = nl + 1;
    }
    if (begin < text.size() && QChar::isSpace(firstCharacter(text.sliced(begin), &length))) begin += length;
    return std::min(begin, text.size());
}

// Where the header block of a text with "\n" line ends stops: at the message's first blank line, or at the
// end of the text.
qsizetype headerBlockEnd(QByteArrayView text)
{
    const qsizetype blank = text.indexOf("\n\n", messageBegin(text));
    return blank < 0 ? text.size() : blank;
}

const QByteArrayView kQuotedFrom("\n>>From");
const QByteArrayView kReturnPath("\nReturn-path:");

}  // namespace

void normaliseLineEnds(QByteArray& text)
{
    const void* firstCr = std::memchr(text.constData(), '\r', size_t(text.size()));
    if (!firstCr) return;
    const qsizetype n = text.size();
    qsizetype r = static_cast<const char*>(firstCr) - text.constData();
    char* d = text.data();
    qsizetype w = r;
    while (r < n) {  // d[r] is a "\r"
        d[w++] = '\n';
        if (++r < n && d[r] == '\n') ++r;
        const void* next = std::memchr(d + r, '\r', size_t(n - r));
        const qsizetype stop = next ? static_cast<const char*>(next) - d : n;
        std::memmove(d + w, d + r, size_t(stop - r));
        w += stop - r;
        r = stop;
    }
    text.truncate(w);
}

void copyNormalisingLineEnds(QByteArrayView from, QByteArray& to)
{
    const qsizetype n = from.size();
    if (to.capacity() < n || !to.isDetached())
        to = QByteArray(n, Qt::Uninitialized);
    else
        to.resize(n);
    const char* s = from.data();
    char* d = to.data();
    qsizetype r = 0;
    qsizetype w = 0;
    while (r < n) {
        const void* next = std::memchr(s + r, '\r', size_t(n - r));
        const qsizetype stop = next ? static_cast<const char*>(next) - s : n;
        std::memcpy(d + w, s + r, size_t(stop - r));
        w += stop - r;
        r = stop;
        if (r < n) {
            d[w++] = '\n';
            if (++r < n && s[r] == '\n') ++r;
        }
    }
    to.truncate(w);
}

bool needsFramingRewrite(QByteArrayView text)
{
    if (std::memchr(text.data(), '\r', size_t(text.size()))) return true;
    const qsizetype at = text.indexOf(kQuotedFrom);
    return at >= 0 && at < headerBlockEnd(text);
}

void returnPathInHeaders(QByteArray& text)
{
    // A body that quotes ">>From" keeps it: the rewrite is for header lines only.
    qsizetype at = text.indexOf(kQuotedFrom);
    if (at < 0) return;
    qsizetype end = headerBlockEnd(text);
    while (at >= 0 && at < end) {
        text.replace(at, kQuotedFrom.size(), kReturnPath);
        end += kReturnPath.size() - kQuotedFrom.size();
        at = text.indexOf(kQuotedFrom, at + kReturnPath.size());
    }
}

FramedMessage framedMessage(QByteArrayView text, MailTags* tags)
{
    FramedMessage m;
    m.end = text.size();
    if (text.isEmpty()) return m;
    m.begin = messageBegin(text);

    const qsizetype x = trailingPlistStart(text.sliced(m.begin));
    if (x < 1) return m;
    if (tags) {
        *tags = MailTags();
        findTags(text.sliced(m.begin + x), *tags);
    }
    m.end = m.begin + x;
    m.plistCut = true;
    return m;
}

bool hasMailStoreFraming(QByteArrayView raw)
{
    qsizetype i = 0;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
    if (i == 0) return false;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r')) ++i;
    return i < raw.size() && raw[i] == '\n';
}

QByteArrayView exportedMessage(QByteArrayView stored, QByteArray& scratch)
{
    if (!hasMailStoreFraming(stored)) return stored;
    if (needsFramingRewrite(stored)) {
        scratch = stored.toByteArray();
        stripPlist(scratch, nullptr);
        return scratch;
    }
    const FramedMessage framed = framedMessage(stored, nullptr);
    return stored.sliced(framed.begin, framed.end - framed.begin);
}

bool givesBack(QByteArrayView stored, QByteArrayView message)
{
    if (stored == message) return true;
    if (!hasMailStoreFraming(stored)) return false;
    const FramedMessage framed = framedMessage(stored, nullptr);
    return stored.sliced(framed.begin, framed.end - framed.begin) == message;
}

bool stripPlist(QByteArray& text, MailTags* tags)
{
    if (text.isEmpty()) return false;
    normaliseLineEnds(text);
    returnPathInHeaders(text);
    const FramedMessage m = framedMessage(text, tags);
    text.truncate(m.end);
    text.remove(0, m.begin);
    return m.plistCut;
}

std::optional<qint64> mailStoreReceivedDate(QByteArrayView plist, bool* unreadable)
{
    bool ok = false;
    const QVariantMap keys = PropertyList::parse(plist.toByteArray(), &ok).toMap();
    if (unreadable) *unreadable = !ok;
    const QVariant received = keys.value(QStringLiteral("date-received"));
    if (!ok || !received.isValid()) return std::nullopt;
    if (received.typeId() == QMetaType::QDateTime) return received.toDateTime().toSecsSinceEpoch();
    const qint64 seconds = received.toLongLong(&ok);
    if (!ok || seconds <= 0) return std::nullopt;
    return seconds;
}

void findTags(QByteArrayView plist, MailTags& tags)
{
    const std::vector<QByteArrayView> lines = splitLines(plist);
    const qsizetype n = qsizetype(lines.size());
    qsizetype i = 0;
    while (i < n) {
        const QByteArrayView line = lines[size_t(i)];
        const bool hasValueLine = i + 1 < n;
        qsizetype next = i + 1;
        bool taken = false;
        if (line.contains("<key>mailTagsAnnotation</key>")) {
            if (hasValueLine) next = readStringValue(lines, i, &tags.tagNotes, &taken);
        } else if (line.contains("<key>mailTagsKeyWords</key>")) {
            if (hasValueLine) {
                if (lines[size_t(i + 1)].contains("<array>")) {
                    readArrayValue(lines, i, &tags.tagKeywords);
                    taken = true;
                } else {
                    next = readStringValue(lines, i, &tags.tagKeywords, &taken);
                }
                if (taken) tags.mailTagsKeywords = tags.tagKeywords;
            }
        } else if (line.contains("<key>mailTagsProject</key>")) {
            if (hasValueLine) {
                if (lines[size_t(i + 1)].contains("<array>"))
                    readArrayValue(lines, i, &tags.tagCategory);
                else
                    textBetween(lines[size_t(i + 1)], "<string>", "</string>", &tags.tagCategory);
            }
        } else if (line.contains("<key>mailTagsPriority</key>")) {
            if (hasValueLine) textBetween(lines[size_t(i + 1)], "<integer>", "</integer>", &tags.tagPriority);
        }
        i = next;
    }
}
