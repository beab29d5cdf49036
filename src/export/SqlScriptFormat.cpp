#include "export/SqlScriptFormat.h"

#include "store/SettingsValues.h"

namespace {

QString escaped(const QString& text, QChar quote)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c == u'\\' || c == quote) out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace

QString sqlSingleQuoted(const QString& text) { return escaped(text, u'\''); }

QString sqlDoubleQuoted(const QString& text) { return escaped(text, u'"'); }

QByteArray sqlHexLiteral(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 2 + 3);
    out += "X'";
    out += bytes.toHex().toUpper();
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
    QByteArray head = QStringLiteral("CREATE DATABASE IF NOT EXISTS %1;\nUSE %1;\n").arg(databaseName).toUtf8();
    head += "CREATE TABLE IF NOT EXISTS email (id INTEGER PRIMARY KEY NOT NULL AUTO_INCREMENT,from_fld VARCHAR(255) "
            "NOT NULL DEFAULT '',to_fld MEDIUMTEXT NOT NULL,subj_fld MEDIUMTEXT NOT NULL,date_fld datetime NOT NULL,"
            "mailbox VARCHAR(255) NOT NULL DEFAULT '',mailto VARCHAR(127) NOT NULL DEFAULT '',body_fld LONGTEXT NOT "
            "NULL,numAttach INTEGER NOT NULL DEFAULT 0,attachNames MEDIUMTEXT NOT NULL,attachText MEDIUMTEXT NOT NULL,"
            "headings MEDIUMTEXT NOT NULL,INDEX dateIndex (date_fld));\n";
    head += "CREATE TABLE IF NOT EXISTS attachments (id INT NOT NULL,type_fld VARCHAR(127) NOT NULL DEFAULT '',"
            "filename_fld VARCHAR(127) NOT NULL DEFAULT '',encode_fld INT default 0,attach_fld LONGBLOB NOT NULL,"
            "INDEX idIndex (id));\n";
    head += "CREATE TABLE IF NOT EXISTS origemail (id INTEGER PRIMARY KEY,orig_fld LONGBLOB NOT NULL);\n";
    head += "CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY,cat_fld VARCHAR(127) NOT NULL DEFAULT '',key_fld "
            "VARCHAR(127) NOT NULL DEFAULT '',priority_fld INT DEFAULT 0,notes_fld mediumtext NOT NULL);\n";
    head += "SET CHARACTER SET utf8;\n";
    return head;
}

QByteArray emailInsert(qint64 id, const EmailRowFields& r, const QString& headings)
{
    QString s = QStringLiteral("INSERT INTO email VALUES(") + QString::number(id);
    for (const QString* v : {&r.fromString, &r.toString, &r.subjectString, &r.dateString, &r.currentMailbox,
                             &r.mailtoString, &r.rowBodyText})
        s += QStringLiteral(",'") + sqlSingleQuoted(*v) + u'\'';
    s += u',' + QString::number(r.rowNumAttach);
    for (const QString* v : {&r.rowAttachNames, &r.rowAttachText, &headings})
        s += QStringLiteral(",\"") + sqlDoubleQuoted(*v) + u'"';
    s += QStringLiteral(");\n");
    return s.toUtf8();
}

QByteArray tagsInsert(qint64 id, const TagsRow& t)
{
    return QStringLiteral("INSERT INTO tags VALUES(%1,'%2','%3',%4,'%5');\n")
        .arg(QString::number(id), sqlSingleQuoted(t.category), sqlSingleQuoted(t.keywords),
             QString::number(leadingInteger(t.priority)), sqlSingleQuoted(t.notes))
        .toUtf8();
}

QByteArray rawSourceInsert(qint64 id, const QString& rawSource)
{
    return (QStringLiteral("INSERT INTO origemail VALUES(") + QString::number(id) + QStringLiteral(",'")
            + sqlSingleQuoted(rawSource) + QStringLiteral("');\n"))
        .toUtf8();
}

QByteArray attachmentInsert(qint64 id, const StoredAttachment& a)
{
    const QString head = QStringLiteral("INSERT INTO attachments VALUES(%1,'%2','%3',%4,")
                             .arg(QString::number(id), sqlSingleQuoted(a.type), sqlSingleQuoted(a.name),
                                  QString::number(a.isText() ? 0 : a.encode));
    if (a.isText())
        return (head + u'\'' + sqlSingleQuoted(a.text().trimmed()) + QStringLiteral("');\n")).toUtf8();
    return head.toUtf8() + sqlHexLiteral(a.bytes()) + ");\n";
}

QString scriptHeadings(const QString& stored, const QString& rawSource)
{
    if (stored.size() >= 2 || rawSource.size() < 5) return stored;
    const qsizetype blank = rawSource.indexOf(QStringLiteral("\n\n"));
    return blank >= 5 ? rawSource.left(blank) : stored;
}
