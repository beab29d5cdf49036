#include "export/SqlScriptFormat.h"

#include "archiving/DateText.h"
#include "archiving/MimeMessage.h"
#include "store/SameMessage.h"
#include "store/SettingsValues.h"

#include <algorithm>
#include <cstring>

namespace {

// The escape the MySQL client reads for a byte that may not stand as itself inside a quoted value: the
// quote and the backslash, NUL (where the client stops reading), line ends, and 0x1A (end of file to some
// readers). Null for every other byte.
const char* escapeFor(char c, char quote)
{
    switch (c) {
    case '\\': return "\\\\";
    case '\0': return "\\0";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\x1A': return "\\Z";
    default: break;
    }
    if (c == quote) return quote == '\'' ? "\\'" : "\\\"";
    return nullptr;
}

// Appends text with each byte that needs it escaped; most values hold none and go in with one copy.
void appendEscaped(QByteArray& out, QByteArrayView text, char quote)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        const char* escape = nullptr;
        while (p < end && !(escape = escapeFor(*p, quote))) ++p;
        out.append(run, p - run);
        if (p < end) {
            out += escape;
            ++p;
        }
    }
}

void appendSingleQuoted(QByteArray& out, QByteArrayView utf8)
{
    out += '\'';
    appendEscaped(out, utf8, '\'');
    out += '\'';
}

void appendDoubleQuoted(QByteArray& out, QByteArrayView utf8)
{
    out += '"';
    appendEscaped(out, utf8, '"');
    out += '"';
}

void appendHex(QByteArray& out, QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    const qsizetype start = out.size();
    out.resize(start + bytes.size() * 2);
    char* d = out.data() + start;
    for (const char c : bytes) {
        *d++ = digits[uchar(c) >> 4];
        *d++ = digits[uchar(c) & 15];
    }
}

// The most a statement of the script holds, its line end included. A server refuses a statement longer than
// its max_allowed_packet (16 MiB by default in MariaDB, 1 MiB in older MySQL), and a value written as hex takes
// twice its bytes.
constexpr qsizetype maxStatementBytes = 1024 * 1024 - 1;
// In a row too long for one statement, each value whose literal is longer than this is built up in a variable
// first; the rest, at most twelve such values, keep the insert under the limit.
constexpr qsizetype maxInlineLiteralBytes = 64 * 1024;
// The source bytes of one piece of such a value; its literal is at most twice as long.
constexpr qsizetype pieceSourceBytes = 256 * 1024;

enum class Literal { Number, SingleQuoted, DoubleQuoted, Hex };

// One value of a row: its column, how it is written, and what is written (UTF-8 text, bytes or digits).
struct ScriptValue {
    const char* column;
    Literal kind;
    QByteArray source;
};

void appendLiteral(QByteArray& out, Literal kind, QByteArrayView source)
{
    switch (kind) {
    case Literal::Number: out += source; break;
    case Literal::SingleQuoted: appendSingleQuoted(out, source); break;
    case Literal::DoubleQuoted: appendDoubleQuoted(out, source); break;
    case Literal::Hex:
        out += "X'";
        appendHex(out, source);
        out += '\'';
        break;
    }
}

qsizetype literalSize(Literal kind, QByteArrayView source)
{
    switch (kind) {
    case Literal::Number: return source.size();
    case Literal::Hex: return 2 * source.size() + 3;
    case Literal::SingleQuoted:
    case Literal::DoubleQuoted: break;
    }
    const char quote = kind == Literal::SingleQuoted ? '\'' : '"';
    qsizetype size = source.size() + 2;
    for (const char c : source)
        if (escapeFor(c, quote)) ++size;
    return size;
}

// Where the piece of a value that starts at `start` ends: after at most pieceSourceBytes, and never inside a
// UTF-8 character of a text, so that each piece is text of its own.
qsizetype pieceEnd(Literal kind, QByteArrayView source, qsizetype start)
{
    qsizetype end = std::min(source.size(), start + pieceSourceBytes);
    if (kind != Literal::Hex)
        while (end < source.size() && end > start + 1 && (uchar(source[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The statements that put one row into `table`: one insert when it fits in a statement. Otherwise each long
// value is first built up in a variable named after its column, a piece per statement ("SET @c = ...", then
// "SET @c = CONCAT(@c, ...)"), and the insert takes the variable. A value the server cannot hold makes the
// variable NULL, which the NOT NULL column refuses in any SQL mode: the load stops rather than keep a cut value,
// and no half-written row is left behind.
QByteArray rowStatements(const char* table, const std::vector<ScriptValue>& values)
{
    qsizetype whole = qsizetype(std::strlen(table)) + 24 + qsizetype(values.size());
    std::vector<qsizetype> sizes;
    for (const ScriptValue& v : values) {
        sizes.push_back(literalSize(v.kind, v.source));
        whole += sizes.back();
    }
    const bool pieces = whole > maxStatementBytes;
    QByteArray out;
    out.reserve(pieces ? whole + whole / 16 + 1024 : whole);
    std::vector<bool> byVariable(values.size(), false);
    for (size_t i = 0; pieces && i < values.size(); ++i) {
        const ScriptValue& v = values[i];
        if (sizes[i] <= maxInlineLiteralBytes) continue;
        byVariable[i] = true;
        const QByteArray variable = QByteArray("@") + v.column;
        for (qsizetype start = 0, end = 0; start < v.source.size(); start = end) {
            end = pieceEnd(v.kind, v.source, start);
            out += "SET " + variable + " = ";
            if (start > 0) out += "CONCAT(" + variable + ", ";
            appendLiteral(out, v.kind, QByteArrayView(v.source).sliced(start, end - start));
            out += start > 0 ? ");\n" : ";\n";
        }
    }
    out += "INSERT INTO ";
    out += table;
    out += " VALUES(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        if (byVariable[i])
            out += QByteArray("@") + values[i].column;
        else
            appendLiteral(out, values[i].kind, values[i].source);
    }
    out += ");\n";
    // The variables keep nothing of the message once its row is in.
    for (size_t i = 0; i < values.size(); ++i)
        if (byVariable[i]) out += "SET @" + QByteArray(values[i].column) + " = NULL;\n";
    return out;
}

ScriptValue number(const char* column, qint64 value) { return {column, Literal::Number, QByteArray::number(value)}; }
ScriptValue single(const char* column, const QString& text) { return {column, Literal::SingleQuoted, text.toUtf8()}; }
ScriptValue dbl(const char* column, const QString& text) { return {column, Literal::DoubleQuoted, text.toUtf8()}; }

}  // namespace

QString sqlSingleQuoted(const QString& text)
{
    QByteArray out;
    appendEscaped(out, text.toUtf8(), '\'');
    return QString::fromUtf8(out);
}

QString sqlDoubleQuoted(const QString& text)
{
    QByteArray out;
    appendEscaped(out, text.toUtf8(), '"');
    return QString::fromUtf8(out);
}

QByteArray sqlHexLiteral(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 2 + 3);
    out += "X'";
    appendHex(out, bytes);
    out += '\'';
    return out;
}

QString scriptDatabaseName(const QString& typed)
{
    QString name = typed;
    name.remove(u' ');
    return name;
}

bool isScriptDatabaseName(const QString& name)
{
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                             || u == '$';
        if (!allowed) return false;
    }
    return true;
}

QByteArray scriptHead(const QString& databaseName)
{
    // A new database takes utf8mb4 whatever the server's default, so its tables hold four-byte characters.
    QByteArray head = QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4;\nUSE %1;\n")
                          .arg(databaseName)
                          .toUtf8();
    // Every text column is LONGTEXT: a value is as long as the mail made it (a From of hundreds of characters, a
    // deep mailbox path, a long attachment name), and a strict server refuses one longer than its column. A
    // TEXT column takes no literal default in MySQL; every insert gives each value.
    head += "CREATE TABLE IF NOT EXISTS email (id INTEGER PRIMARY KEY NOT NULL AUTO_INCREMENT,from_fld LONGTEXT NOT "
            "NULL,to_fld LONGTEXT NOT NULL,subj_fld LONGTEXT NOT NULL,date_fld datetime NOT NULL,mailbox LONGTEXT NOT "
            "NULL,mailto LONGTEXT NOT NULL,body_fld LONGTEXT NOT NULL,numAttach INTEGER NOT NULL DEFAULT 0,attachNames "
            "LONGTEXT NOT NULL,attachText LONGTEXT NOT NULL,headings LONGTEXT NOT NULL,INDEX dateIndex (date_fld));\n";
    head += "CREATE TABLE IF NOT EXISTS attachments (id INT NOT NULL,type_fld LONGTEXT NOT NULL,filename_fld LONGTEXT "
            "NOT NULL,encode_fld INT default 0,attach_fld LONGBLOB NOT NULL,INDEX idIndex (id));\n";
    head += "CREATE TABLE IF NOT EXISTS origemail (id INTEGER PRIMARY KEY,orig_fld LONGBLOB NOT NULL);\n";
    head += "CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY,cat_fld LONGTEXT NOT NULL,key_fld LONGTEXT NOT "
            "NULL,priority_fld INT DEFAULT 0,notes_fld LONGTEXT NOT NULL);\n";
    // The values below carry backslash escapes, which a server in NO_BACKSLASH_ESCAPES mode (set for it or for
    // the session) would store as two characters each: the session reads them as escapes until scriptTail()
    // puts its own mode back.
    head += "SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE=REPLACE(@@SQL_MODE,'NO_BACKSLASH_ESCAPES','');\n";
    // utf8mb4: the server's "utf8" holds no character beyond three bytes and would store those as "?".
    head += "SET NAMES utf8mb4;\n";
    return head;
}

QByteArray scriptTail() { return "SET SQL_MODE=@OLD_SQL_MODE;\n"; }

QString scriptDateText(const QString& stored)
{
    if (isStoredDate(stored)) return stored;
    if (const auto seconds = parseLenientDate(stored)) {
        const QString read = storedDateText(*seconds);
        if (!read.isEmpty()) return read;
    }
    return QStringLiteral("1900-01-01 00:00:00");
}

QByteArray emailInsert(qint64 id, const EmailRowFields& r, const QString& headings)
{
    // A datetime column takes nothing but a date: in a server's strict mode any other text stops the script.
    return rowStatements("email", {number("id", id), single("from_fld", r.fromString), single("to_fld", r.toString),
                                   single("subj_fld", r.subjectString), single("date_fld", scriptDateText(r.dateString)),
                                   single("mailbox", r.currentMailbox), single("mailto", r.mailtoString),
                                   single("body_fld", r.rowBodyText), number("numAttach", r.rowNumAttach),
                                   dbl("attachNames", r.rowAttachNames), dbl("attachText", r.rowAttachText),
                                   dbl("headings", headings)});
}

QByteArray tagsInsert(qint64 id, const TagsRow& t)
{
    return rowStatements("tags", {number("id", id), single("cat_fld", t.category), single("key_fld", t.keywords),
                                  number("priority_fld", leadingInteger(t.priority)), single("notes_fld", t.notes)});
}

QByteArray rawSourceInsert(qint64 id, QByteArrayView rawSource)
{
    return rowStatements("origemail", {number("id", id), {"orig_fld", Literal::Hex, rawSource.toByteArray()}});
}

QByteArray attachmentInsert(qint64 id, const StoredAttachment& a)
{
    std::vector<ScriptValue> values = {number("id", id), single("type_fld", a.type), single("filename_fld", a.name)};
    if (a.isText()) {
        values.push_back(number("encode_fld", 0));
        values.push_back(single("attach_fld", a.text().trimmed()));
    } else {
        values.push_back(number("encode_fld", a.encode));
        values.push_back({"attach_fld", Literal::Hex, a.bytes()});
    }
    return rowStatements("attachments", values);
}

QString scriptHeadings(const QString& stored, QByteArrayView rawSource)
{
    if (stored.size() >= 2) return stored;
    const QString block = textFromMailBytes(headerBlockOf(rawSource));
    return block.size() >= 5 ? block : stored;
}
