#include "export/SqlScriptFormat.h"

#include "archiving/DateText.h"
#include "store/SettingsValues.h"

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
    // utf8mb4: the server's "utf8" holds no character beyond three bytes and would store those as "?".
    head += "SET NAMES utf8mb4;\n";
    return head;
}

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
    QByteArray s;
    s.reserve(r.rowBodyText.size() * 3 / 2 + 1024);
    s += "INSERT INTO email VALUES(" + QByteArray::number(id);
    // A datetime column takes nothing but a date: in a server's strict mode any other text stops the script.
    const QString date = scriptDateText(r.dateString);
    for (const QString* v : {&r.fromString, &r.toString, &r.subjectString, &date, &r.currentMailbox,
                             &r.mailtoString, &r.rowBodyText}) {
        s += ',';
        appendSingleQuoted(s, v->toUtf8());
    }
    s += ',' + QByteArray::number(r.rowNumAttach);
    for (const QString* v : {&r.rowAttachNames, &r.rowAttachText, &headings}) {
        s += ',';
        appendDoubleQuoted(s, v->toUtf8());
    }
    s += ");\n";
    return s;
}

QByteArray tagsInsert(qint64 id, const TagsRow& t)
{
    QByteArray s = "INSERT INTO tags VALUES(" + QByteArray::number(id) + ',';
    appendSingleQuoted(s, t.category.toUtf8());
    s += ',';
    appendSingleQuoted(s, t.keywords.toUtf8());
    s += ',' + QByteArray::number(leadingInteger(t.priority)) + ',';
    appendSingleQuoted(s, t.notes.toUtf8());
    s += ");\n";
    return s;
}

QByteArray rawSourceInsert(qint64 id, QByteArrayView rawSourceUtf8)
{
    QByteArray s;
    s.reserve(rawSourceUtf8.size() + rawSourceUtf8.size() / 16 + 64);
    s += "INSERT INTO origemail VALUES(" + QByteArray::number(id) + ',';
    appendSingleQuoted(s, rawSourceUtf8);
    s += ");\n";
    return s;
}

QByteArray attachmentInsert(qint64 id, const StoredAttachment& a)
{
    QByteArray s = "INSERT INTO attachments VALUES(" + QByteArray::number(id) + ',';
    appendSingleQuoted(s, a.type.toUtf8());
    s += ',';
    appendSingleQuoted(s, a.name.toUtf8());
    if (a.isText()) {
        s += ",0,";
        appendSingleQuoted(s, a.text().trimmed().toUtf8());
        s += ");\n";
        return s;
    }
    const QByteArray bytes = a.bytes();
    s += ',' + QByteArray::number(a.encode) + ",X'";
    s.reserve(s.size() + bytes.size() * 2 + 4);
    appendHex(s, bytes);
    s += "');\n";
    return s;
}

QString scriptHeadings(const QString& stored, QByteArrayView rawSourceUtf8)
{
    if (stored.size() >= 2) return stored;
    const qsizetype blank = rawSourceUtf8.indexOf("\n\n");
    if (blank < 0) return stored;
    const QString block = QString::fromUtf8(rawSourceUtf8.first(blank));
    return block.size() >= 5 ? block : stored;
}
