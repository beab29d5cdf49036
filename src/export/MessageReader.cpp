/*
 * Each reader method hands query a fixed SQL text and a callback that takes the columns out of
 * each Row it gets. query finds or prepares that statement through statement, binds the id, steps
 * through every row and resets the statement so the next call can use it again. A Row points into
 * the engine's own buffers and into values_ and lengths_, so a callback must take what it needs
 * before it returns. StoredAttachment turns the stored attach_fld bytes back into content
 * according to encode_fld, with decodeBase64Text for the Base64 case.
 */
#include "export/MessageReader.h"

#include "store/RowCallbacks.h"

#include <QStringDecoder>

namespace {

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

QByteArray decodeBase64Text(QByteArrayView text)
{
    QByteArray alphabet;
    alphabet.reserve(text.size());
    for (char c : text)
        if (isBase64Char(c)) alphabet += c;
    // A single leftover character carries less than a byte and gives nothing, as a partial group does.
    if (alphabet.size() % 4 == 1) alphabet.chop(1);
    // Padding is not needed here: "QUJD\nRA==" filters to "QUJDRA", six characters, which
    // fromBase64 decodes to "ABCD".
    return QByteArray::fromBase64(alphabet);
}

QByteArray StoredAttachment::bytes() const
{
    // left never reads past the end: encode 5 over 7 stored bytes gives the first 5, and encode 9
    // over 7 gives all 7.
    if (encode >= 2) return stored.left(encode);
    if (isSingleByte()) return stored;
    // Every other case is read as Base64 text, including encode 1 over more than one stored byte.
    return decodeBase64Text(stored);
}

QString StoredAttachment::text() const
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The text ends at the first NUL byte, or at the end of stored when it has none.
    const qsizetype zero = stored.indexOf('\0');
    const QByteArrayView bytes = zero < 0 ? QByteArrayView(stored) : QByteArrayView(stored).first(zero);
    QString t = utf8.decode(bytes);
    // Bytes that are not valid UTF-8 fall back to Latin-1, so every byte still gives a character:
    // a lone 0xE9 becomes "é".
    return utf8.hasError() ? QString::fromLatin1(bytes.data(), bytes.size()) : t;
}

Statement* MessageReader::statement(const QString& sql, int& rc)
{
    // A linear search by SQL text. The cache gains one entry for each distinct text and keeps it
    // for the life of the reader.
    for (auto& [text, stmt] : statements_)
        if (text == sql) {
            rc = SQLITE_OK;
            return stmt.get();
        }
    Statement s = db_.prepare(sql, &rc);
    if (rc != SQLITE_OK) {
        // A failed prepare caches nothing, so the next call with the same text tries to prepare it
        // again.
        error_ = db_.errorText();
        return nullptr;
    }
    // The unique_ptr keeps each Statement at a fixed address, so pointers handed out earlier stay
    // valid when the vector grows.
    statements_.emplace_back(sql, std::make_unique<Statement>(std::move(s)));
    return statements_.back().second.get();
}

int MessageReader::query(const QString& sql, int id, const std::function<void(const Row&)>& onRow)
{
    int rc = SQLITE_OK;
    Statement* s = statement(sql, rc);
    if (!s) return rc;
    sqlite3_stmt* raw = s->get();
    // Only parameter 1 is bound, so each query takes the id as its single "?".
    sqlite3_bind_int(raw, 1, id);
    const int n = sqlite3_column_count(raw);
    // The column buffers are reused from query to query and only resized to this statement's
    // column count.
    values_.resize(size_t(n));
    lengths_.resize(size_t(n));
    const char** values = values_.data();
    int* lengths = lengths_.data();
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            // A blob is handed over as stored: asking for text would copy it to add a terminator.
            if (sqlite3_column_type(raw, i) == SQLITE_BLOB) {
                const void* blob = sqlite3_column_blob(raw, i);
                // An empty blob comes back as a null pointer; "" keeps it apart from a NULL
                // column.
                values[i] = blob ? static_cast<const char*>(blob) : "";
            } else {
                // A NULL column gives a null pointer here.
                values[i] = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
            }
            // The byte count is asked for after the value, so it matches the text or blob form
            // just fetched.
            lengths[i] = sqlite3_column_bytes(raw, i);
        }
        onRow(Row{n, values, lengths, nullptr});
    }
    // error_ is set only when stepping ends on something other than SQLITE_DONE; the callback has
    // no way to stop the loop early.
    if (rc != SQLITE_DONE) error_ = QString::fromUtf8(sqlite3_errmsg(db_.handle()));
    // Reset at once: a statement left mid-way would hold its read open (and keep an attached file busy).
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int MessageReader::emailRow(int id, EmailRowFields& fields, bool& found)
{
    // found stays false when the id has no row.
    found = false;
    return query(QStringLiteral("SELECT date_fld,from_fld,to_fld,subj_fld,body_fld,(CASE WHEN mailbox ISNULL THEN '' "
                                "ELSE mailbox END),mailto,numAttach,attachNames,attachText,headings FROM email "
                                "WHERE id=?"),
                 id, [&](const Row& row) {
                     readEmailRow(row, fields);
                     found = true;
                 });
}

int MessageReader::tags(int id, TagsRow& tags)
{
    // Cleared first, so an id without a tags row leaves four empty texts.
    tags = TagsRow();
    return query(QStringLiteral("SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=?"), id,
                 [&](const Row& row) {
                     tags.category = columnText(row, 0);
                     tags.keywords = columnText(row, 1);
                     tags.priority = columnText(row, 2);
                     tags.notes = columnText(row, 3);
                 });
}

int MessageReader::rawSource(int id, QByteArray& source, bool& found, bool* isNull)
{
    found = false;
    source.clear();
    if (isNull) *isNull = false;
    return query(QStringLiteral("SELECT orig_fld FROM origemail WHERE id=?"), id, [&](const Row& row) {
        found = true;
        if (isNull) *isNull = row.isNull(0);
        // If several rows come back, the last one wins.
        source = row.bytes(0);
    });
}

int MessageReader::attachments(int id, std::vector<StoredAttachment>& out)
{
    // Rows are appended in the order the engine returns them, since the query has no ORDER BY.
    out.clear();
    return query(QStringLiteral("SELECT type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=?"), id,
                 [&](const Row& row) {
                     StoredAttachment a;
                     a.type = columnText(row, 0);
                     a.name = columnText(row, 1);
                     a.encode = columnInteger(row, 2);
                     a.stored = row.bytes(3);
                     out.push_back(std::move(a));
                 });
}
