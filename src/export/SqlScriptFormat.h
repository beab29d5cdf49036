#pragma once
// The statements of the SQL script export (MySQL dialect): the database and table statements, and the
// inserts of one message with the MySQL string rules. Pure functions; each statement ends in ";\n".
#include "export/EmailRowFields.h"
#include "export/MessageReader.h"

#include <QByteArray>
#include <QString>

// Inside single quotes: every backslash doubled, a backslash before every single quote, and NUL, line feed,
// carriage return and 0x1A written as \0, \n, \r and \Z.
QString sqlSingleQuoted(const QString& text);
// Inside double quotes: the same, with a backslash before every double quote instead.
QString sqlDoubleQuoted(const QString& text);
// "X'", two uppercase hexadecimal digits per byte, "'".
QByteArray sqlHexLiteral(const QByteArray& bytes);

// The database name as typed, with every blank removed.
QString scriptDatabaseName(const QString& typed);
// A name the script can carry as it stands: not empty, only letters, digits, "_" and "$".
bool isScriptDatabaseName(const QString& name);

// CREATE DATABASE, USE, the four tables (every text column LONGTEXT), the session's SQL mode with backslash
// escapes on (the old one kept) and the character set (utf8mb4).
QByteArray scriptHead(const QString& databaseName);
// The last statement: the session's SQL mode as it was before the head.
QByteArray scriptTail();

// The stored date as the script's datetime column takes it. An older archive can hold text that is no date:
// it goes in as the date it names when it can be read, else as "1900-01-01 00:00:00".
QString scriptDateText(const QString& stored);

// The statements that insert one row. A row that would make a statement of 1 MiB or more goes in pieces: each
// long value is built up in a variable ("SET @column = ..." then "SET @column = CONCAT(@column, ...)"), the
// insert takes the variable, and the variable is emptied after it; every statement stays under 1 MiB.
QByteArray emailInsert(qint64 id, const EmailRowFields& row, const QString& headings);
QByteArray tagsInsert(qint64 id, const TagsRow& tags);
// The raw source as its bytes, in hexadecimal: the server holds the message as it was received.
QByteArray rawSourceInsert(qint64 id, QByteArrayView rawSource);
QByteArray attachmentInsert(qint64 id, const StoredAttachment& attachment);

// The headings of a message: the stored ones, or, when they are shorter than 2 characters, the header
// block of its raw source (the text before a blank line that starts at character 5 or later), read as mail text.
QString scriptHeadings(const QString& stored, QByteArrayView rawSource);
