/*
 * Runs a cached statement: each param is bound at its 1-based index, the statement is stepped
 * until it stops yielding rows (each row goes to onRow), and the statement is reset on every path
 * after preparation. A failed compile answers prepared false with the database's error text.
 */
#include "archiving/KeptStatement.h"

namespace {

// Texts and blobs point into params, which outlive the step; the reset clears them before params go.
int bindInPlace(Statement& s, int index, const SqlValue& v)
{
    const QByteArray& b = v.bytes();
    switch (v.kind()) {
    case SqlValue::Text:
        return sqlite3_bind_text64(s.get(), index, b.constData(), sqlite3_uint64(b.size()), SQLITE_STATIC,
                                   SQLITE_UTF8);
    case SqlValue::Blob:
        if (b.isEmpty()) return sqlite3_bind_zeroblob(s.get(), index, 0);  // empty, never NULL
        return sqlite3_bind_blob64(s.get(), index, b.constData(), sqlite3_uint64(b.size()), SQLITE_STATIC);
    default:
        return s.bind(index, v);
    }
}

}  // namespace

KeptOutcome runKept(Database& db, const QString& sql, const SqlParams& params,
                    const std::function<void(const Statement&)>& onRow)
{
    KeptOutcome o;
    Statement* s = db.cached(sql, &o.rc);
    if (!s) {
        o.prepared = false;
        o.error = db.errorText();
        return o;
    }
    // Binding stops at the first failing code, and that code becomes the outcome.
    for (size_t i = 0; i < params.size() && o.rc == SQLITE_OK; ++i) o.rc = bindInPlace(*s, int(i) + 1, params[i]);
    if (o.rc == SQLITE_OK) {
        int rc;
        while ((rc = s->step()) == SQLITE_ROW)
            if (onRow) onRow(*s);
        // SQLITE_DONE becomes SQLITE_OK, so ok() means every row was stepped through.
        o.rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (!o.ok()) o.error = QString::fromUtf8(sqlite3_errmsg(db.handle()));
    // Resets on failure too, so the cached statement is left neither active nor bound to params.
    s->reset();
    return o;
}
