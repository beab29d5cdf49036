#pragma once
// Reads archived messages back by id for the exports: the email row, its tags row, its raw source and its
// attachment rows, each through one statement prepared once per export. The reader borrows the connection
// and must go before it (or before an attached file is detached).
#include "export/EmailRowFields.h"
#include "store/Sqlite.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

struct TagsRow {
    QString category, keywords, priority, notes;  // empty texts when the message has no tags row
    bool isEmpty() const { return category.isEmpty() && keywords.isEmpty() && priority.isEmpty() && notes.isEmpty(); }
};

// One attachment row as stored: encode_fld tells what attach_fld holds (0 text, 1 Base64 text or a single
// byte, 2 or more that many bytes).
struct StoredAttachment {
    QString type;
    QString name;
    int encode = 0;
    QByteArray stored;

    bool isText() const { return encode == 0; }
    // A one-byte attachment: encode_fld 1 over a single stored byte, which no Base64 text can be.
    bool isSingleByte() const { return encode == 1 && stored.size() == 1; }
    // The attachment's own bytes for a row that is not text: the first encode_fld stored bytes (never past
    // the stored end), the single byte, or the decoded Base64 text of an older file.
    QByteArray bytes() const;
    // The content as text for a text row (its bytes read as UTF-8, as the readers of text rows do).
    QString text() const;
};

// Base64 text back into bytes; characters outside the alphabet (line ends, "=", blanks) are skipped.
QByteArray decodeBase64Text(QByteArrayView text);

class MessageReader {
public:
    explicit MessageReader(Database& db) : db_(db) {}

    // Each answers SQLITE_OK or the engine's code (then error() says why); `found` tells whether a row came.
    int emailRow(int id, EmailRowFields& fields, bool& found);
    int tags(int id, TagsRow& tags);
    // The raw source as stored (byte for byte); found is false without an origemail row, isNull true for a
    // NULL value.
    int rawSource(int id, QByteArray& source, bool& found, bool* isNull = nullptr);
    int attachments(int id, std::vector<StoredAttachment>& out);
    // Any other one-id query, prepared once and kept: rows go to onRow.
    int query(const QString& sql, int id, const std::function<void(const Row&)>& onRow);

    QString error() const { return error_; }

private:
    Statement* statement(const QString& sql, int& rc);

    Database& db_;
    std::vector<std::pair<QString, std::unique_ptr<Statement>>> statements_;
    QString error_;
    std::vector<const char*> values_;  // the current row's columns, kept between queries
    std::vector<int> lengths_;
};
