#include "store/RowCallbacks.h"

#include "shell/VelloranController.h"

#include <QStringDecoder>

#include <climits>
#include <cstring>

namespace {

bool isAsciiSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The bytes of a column as the engine's C string: up to the first zero byte, never past its length.
QByteArrayView columnBytes(const Row& row, int i)
{
    const char* t = row.text(i);
    if (!t) return {};
    const int length = row.length(i);
    if (length <= 0) return {};
    const void* zero = std::memchr(t, '\0', size_t(length));
    return QByteArrayView(t, zero ? static_cast<const char*>(zero) - t : length);
}

// A character set of a "%[...]" directive: ASCII members and ranges, optionally negated.
struct ScanSet {
    bool negated = false;
    QByteArray members;  // pairs of first and last character of each range

    bool contains(char16_t c) const
    {
        bool in = false;
        for (qsizetype k = 0; k + 1 < members.size(); k += 2)
            if (c >= char16_t(uchar(members[k])) && c <= char16_t(uchar(members[k + 1]))) in = true;
        return in != negated;
    }
};

// Reads the set that starts after "%[" and answers the position after its closing "]".
const char* parseScanSet(const char* p, ScanSet& set)
{
    if (*p == '^') {
        set.negated = true;
        ++p;
    }
    const char* first = p;
    while (*p && (*p != ']' || p == first)) {
        if (p[1] == '-' && p[2] && p[2] != ']') {
            set.members += p[0];
            set.members += p[2];
            p += 3;
        } else {
            set.members += p[0];
            set.members += p[0];
            ++p;
        }
    }
    return *p == ']' ? p + 1 : p;
}

// Matches a scanf-style pattern against text from pos and answers how many fields were filled before the
// first one that failed. White space in the pattern takes any run of white space, also none; "%[set]"
// reads one or more characters of the set; "%s" skips white space and reads one or more others; any other
// character must come next. Fields have no length limit and what they read is not kept.
int scanFields(const QString& text, qsizetype pos, const char* pattern)
{
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = pos;
    int filled = 0;
    for (const char* p = pattern; *p;) {
        if (isAsciiSpace(char16_t(uchar(*p)))) {
            while (i < n && isAsciiSpace(s[i])) ++i;
            ++p;
        } else if (*p != '%') {
            if (i >= n || s[i] != char16_t(uchar(*p))) return filled;
            ++i;
            ++p;
        } else if (p[1] == 's') {
            while (i < n && isAsciiSpace(s[i])) ++i;
            const qsizetype start = i;
            while (i < n && !isAsciiSpace(s[i])) ++i;
            if (i == start) return filled;
            ++filled;
            p += 2;
        } else if (p[1] == '[') {
            ScanSet set;
            p = parseScanSet(p + 2, set);
            const qsizetype start = i;
            while (i < n && set.contains(s[i])) ++i;
            if (i == start) return filled;
            ++filled;
        } else {
            return filled;
        }
    }
    return filled;
}

struct Attribution {
    const char* pattern;
    int fields;
};

// Reply attribution lines of the common mail programs, tried in this order at each "\nOn ".
const Attribution onPatterns[] = {
    {"\nOn %s %[0-9], %[0-9], at %[0-9]:%[0-9] %[^, ], ", 6},
    {"\nOn %[0-9] %s %[0-9], at %[0-9]:%[0-9], ", 5},
    {"\nOn %[0-9] %s %[0-9] %[0-9]:%[0-9], ", 5},
    {"\nOn %[0-9].%[0-9].%[0-9], at %[0-9].%[0-9], ", 5},
    {"\nOn %[0-9].%[0-9].%[0-9], at %[0-9]:%[0-9], ", 5},
    {"\nOn %[0-9]-%[0-9]-%[0-9], at %[0-9]:%[0-9] %[^, ], ", 6},
    {"\nOn %[0-9]/%[0-9]/%[0-9] %[0-9]:%[0-9] %[^, ], ", 6},
    {"\nOn %[0-9]/%[0-9]/%[0-9], ", 3},
    {"\nOn %[^, ], %s %[0-9], %[0-9] at %[0-9]:%[0-9] %[^, ], ", 7},
    {"\nOn %[^, ], %s %[0-9], %[0-9], at %[0-9]:%[0-9]%[^, ], ", 7},
    {"\nOn %[0-9]-%[^-]-%[0-9], at %[0-9]:%[0-9] %[^, ], ", 6},
    {"\nOn %[^, ], %[0-9] %s %[0-9] %[0-9]:%[0-9]:%[0-9] ", 7},
};

}  // namespace

QString columnText(const Row& row, int i)
{
    const QByteArrayView bytes = columnBytes(row, i);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    // Not UTF-8: one character per byte keeps the text well formed and loses nothing.
    return QString::fromLatin1(bytes.data(), bytes.size());
}

int columnInteger(const Row& row, int i)
{
    const QByteArrayView bytes = columnBytes(row, i);
    qsizetype k = 0;
    while (k < bytes.size() && isAsciiSpace(char16_t(uchar(bytes[k])))) ++k;
    bool negative = false;
    if (k < bytes.size() && (bytes[k] == '+' || bytes[k] == '-')) negative = bytes[k++] == '-';
    qint64 value = 0;
    for (; k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9'; ++k) {
        value = value * 10 + (bytes[k] - '0');
        if (value > qint64(INT_MAX) + 1) value = qint64(INT_MAX) + 1;  // saturate; the clamp below decides
    }
    if (negative) value = -value;
    return int(qBound(qint64(INT_MIN), value, qint64(INT_MAX)));
}

QString messageTextBlock(const QString& id, const QString& date, const QString& from, const QString& to,
                         const QString& subject, const QString& mailbox, const QString& body)
{
    return QStringLiteral("ID: ") + id + QStringLiteral("\nDATE: ") + date + QStringLiteral("\nFROM: ") + from
           + QStringLiteral("\nTO: ") + to + QStringLiteral("\nSUBJECT: ") + subject + QStringLiteral("\nMAILBOX: ")
           + mailbox + QStringLiteral("\n\n") + body;
}

QString stripQuotedReplies(const QString& text)
{
    // Either of these two marker lines decides alone: once present, no "On" line is tried.
    const QString received = QStringLiteral("\nMessage received ");
    qsizetype p = text.indexOf(received);
    if (p >= 0)
        return scanFields(text, p, "\nMessage received %[0-9]-%[0-9]-%[0-9] %[0-9]:%[0-9]:%[0-9]:") >= 5
                   ? text.left(p)
                   : text;
    p = text.indexOf(QStringLiteral("\nIn a message dated "));
    if (p >= 0)
        return scanFields(text, p, "\nIn a message dated %[0-9]/%[0-9]/%[0-9] %[0-9]:%[0-9]:%[0-9] ") >= 5
                   ? text.left(p)
                   : text;
    const QString on = QStringLiteral("\nOn ");
    for (p = text.indexOf(on); p >= 0; p = text.indexOf(on, p + 3))
        for (const Attribution& a : onPatterns)
            if (scanFields(text, p, a.pattern) == a.fields) return text.left(p);
    return text;
}

int singleValueCallback(const Row& row)
{
    if (!sharedController) return 0;
    sharedController->resultString = row.isNull(0) ? QStringLiteral("0") : columnText(row, 0);
    return 0;
}

int formatEmailRow(const Row& row)
{
    VelloranController* c = sharedController;
    if (!c) return 0;
    QString block = messageTextBlock(columnText(row, 0), row.isNull(1) ? QString() : c->listDate,
                                     columnText(row, 2), columnText(row, 3), columnText(row, 4),
                                     columnText(row, 5), columnText(row, 6));
    if (c->stripQuotedReplies && !row.isNull(6)) block = stripQuotedReplies(block);
    c->bodyText = block;
    if (row.count >= 8 && !row.isNull(7)) c->displayedEmailId = columnInteger(row, 0);
    return 0;
}

int categoriesCallback(const Row& row)
{
    if (!sharedController) return 0;
    for (int i = 0; i < row.count; ++i) {
        const QString text = columnText(row, i);
        if (!text.isEmpty()) sharedController->categoryList.append(text);
    }
    return 0;
}

int tagsRowCallback(const Row& row)
{
    VelloranController* c = sharedController;
    if (!c || row.count < 1) return 0;
    c->tagCategory = columnText(row, 0);
    c->tagKeywords = columnText(row, 1);
    c->tagPriority = columnText(row, 2);
    c->tagNotes = columnText(row, 3);
    return 0;
}
