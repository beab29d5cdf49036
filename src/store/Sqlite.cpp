#include "store/Sqlite.h"

#include "store/PageMemory.h"

#include <cstring>

QByteArray Row::bytes(int i) const
{
    const char* t = text(i);
    return t ? QByteArray(t, length(i)) : QByteArray();
}

namespace {
void noteDamage(const DamageNote& note, int rc)
{
    if (!note || !isDamageCode(rc)) return;
    int none = SQLITE_OK;
    note->compare_exchange_strong(none, rc & 0xff);
}
}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept
{
    if (this != &o) {
        finalize();
        stmt_ = o.stmt_;
        damage_ = std::move(o.damage_);
        o.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { finalize(); }

int Statement::bind(int index, const SqlValue& v)
{
    switch (v.kind()) {
    case SqlValue::Null: return sqlite3_bind_null(stmt_, index);
    case SqlValue::Integer: return sqlite3_bind_int64(stmt_, index, v.integer());
    case SqlValue::Real: return sqlite3_bind_double(stmt_, index, v.real());
    case SqlValue::Text:
        return sqlite3_bind_text64(stmt_, index, v.bytes().constData(), v.bytes().size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    case SqlValue::Blob:
        // A zero-length blob must still be a blob, not NULL, for NOT NULL columns.
        if (v.bytes().isEmpty()) return sqlite3_bind_zeroblob(stmt_, index, 0);
        return sqlite3_bind_blob64(stmt_, index, v.bytes().constData(), v.bytes().size(), SQLITE_TRANSIENT);
    }
    return SQLITE_MISUSE;
}

int Statement::bindAll(const SqlParams& params)
{
    for (size_t i = 0; i < params.size(); ++i) {
        int rc = bind(int(i) + 1, params[i]);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int Statement::step()
{
    if (!stmt_) return SQLITE_MISUSE;
    const int rc = sqlite3_step(stmt_);
    noteDamage(damage_, rc);
    return rc;
}

int Statement::reset()
{
    if (!stmt_) return SQLITE_MISUSE;
    int rc = sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc;
}

int Statement::finalize()
{
    if (!stmt_) return SQLITE_OK;
    int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return rc;
}

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }
qint64 Statement::columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
bool Statement::columnIsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

QByteArray Statement::columnBytes(int i) const
{
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

QString Statement::columnText(int i) const { return QString::fromUtf8(columnBytes(i)); }

Database::~Database()
{
    held_ = false;
    close();
}

int Database::refuseWhileHeld()
{
    return fail(SQLITE_MISUSE, QStringLiteral("the archive is in the middle of another statement"));
}

int Database::open(const QString& path, int flags)
{
    if (held_) return refuseWhileHeld();
    close();
    if (path != path_) damage_->store(SQLITE_OK);
    path_ = path;
    page_memory::install();  // before SQLite's first connection, or never
    QByteArray name = path.toUtf8();
    int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        noteDamage(damage_, rc);
        code_ = rc;
        error_ = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        return rc;
    }
    sqlite3_extended_result_codes(db_, 0);
    // Another reader of the file (a backup tool, a second connection) holds its lock only briefly: wait for
    // it rather than fail the statement.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    code_ = SQLITE_OK;
    error_.clear();
    return rc;
}

int Database::close()
{
    if (held_) return refuseWhileHeld();
    cache_.clear();
    if (!db_) return SQLITE_OK;
    int rc = sqlite3_close(db_);
    // A statement someone still holds keeps the connection until it goes; the handle is let go here.
    if (rc != SQLITE_OK) {
        fail(rc);
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    return rc;
}

QString Database::damageText() const
{
    const int code = damageCode();
    return code == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errstr(code));
}

int Database::fail(int rc)
{
    noteDamage(damage_, rc);
    code_ = rc;
    error_ = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (error_.isEmpty() || error_ == QLatin1String("not an error")) error_ = QString::fromUtf8(sqlite3_errstr(rc));
    return rc;
}

int Database::fail(int rc, const QString& why)
{
    code_ = rc;
    error_ = why;
    return rc;
}

qint64 Database::lastInsertRowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int Database::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

Statement Database::prepare(const QString& sql, int* rcOut)
{
    if (held_) {
        const int rc = refuseWhileHeld();
        if (rcOut) *rcOut = rc;
        return Statement();
    }
    sqlite3_stmt* s = nullptr;
    QByteArray text = sql.toUtf8();
    int rc = db_ ? sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &s, nullptr) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) fail(rc);
    if (rcOut) *rcOut = rc;
    return Statement(s, damage_);
}

Statement* Database::cached(const QString& sql, int* rcOut)
{
    if (held_) {
        const int rc = refuseWhileHeld();
        if (rcOut) *rcOut = rc;
        return nullptr;
    }
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        it->second->reset();
        if (rcOut) *rcOut = SQLITE_OK;
        return it->second.get();
    }
    int rc = SQLITE_OK;
    Statement s = prepare(sql, &rc);
    if (rcOut) *rcOut = rc;
    if (rc != SQLITE_OK) return nullptr;
    auto owned = std::make_unique<Statement>(std::move(s));
    Statement* p = owned.get();
    cache_.emplace(sql, std::move(owned));
    return p;
}

int Database::stepRows(sqlite3_stmt* stmt, const RowCallback& callback)
{
    const int n = sqlite3_column_count(stmt);
    std::vector<const char*> values(size_t(n), nullptr);
    std::vector<int> lengths(size_t(n), 0);
    std::vector<const char*> names(size_t(n), nullptr);
    for (int i = 0; i < n; ++i) names[size_t(i)] = sqlite3_column_name(stmt, i);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!callback) continue;
        for (int i = 0; i < n; ++i) {
            values[size_t(i)] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            lengths[size_t(i)] = sqlite3_column_bytes(stmt, i);
        }
        Row row{n, values.data(), lengths.data(), names.data()};
        if (callback(row) != 0) return fail(SQLITE_ABORT);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : fail(rc);
}

int Database::exec(const QString& sql, const RowCallback& callback, const SqlParams& params)
{
    if (held_) return refuseWhileHeld();
    if (!db_) return fail(SQLITE_MISUSE);
    code_ = SQLITE_OK;
    error_.clear();
    QByteArray text = sql.toUtf8();
    const char* tail = text.constData();
    const char* end = tail + text.size();
    bool bound = params.empty();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, int(end - tail), &raw, &tail);
        if (rc != SQLITE_OK) return fail(rc);
        if (!raw) continue;  // white space or a comment
        Statement stmt(raw);
        if (!bound && sqlite3_bind_parameter_count(raw) > 0) {
            rc = stmt.bindAll(params);
            if (rc != SQLITE_OK) return fail(rc);
            bound = true;
        }
        rc = stepRows(raw, callback);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

namespace {

// The first use of a table-valued function (json_each, pragma_table_info, dbstat) on a connection declares
// its table: SQLite then asks to update these columns of the schema table of "main", in a statement of its own
// that never runs.
bool declaresVirtualTable(int action, const char* table, const char* column, const char* database)
{
    if (action != SQLITE_UPDATE || !table || !column || !database) return false;
    if (std::strcmp(table, "sqlite_master") != 0 || std::strcmp(database, "main") != 0) return false;
    for (const char* declared : {"type", "name", "tbl_name", "rootpage", "sql"})
        if (std::strcmp(column, declared) == 0) return true;
    return false;
}

// While a query is prepared: what it may do is read tables and views and call functions. The first thing
// refused is remembered for the error text.
int onlyReading(void* refused, int action, const char* first, const char* second, const char* database,
                const char*)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        // A statement that writes the schema table itself is still refused below, by SQLite's own verdict.
        if (declaresVirtualTable(action, first, second, database)) return SQLITE_OK;
        if (*static_cast<int*>(refused) == 0) *static_cast<int*>(refused) = action;
        return SQLITE_DENY;
    }
}

}  // namespace

int Database::query(const QString& sql, const RowCallback& callback)
{
    const QString notReading = QStringLiteral("only a query that reads can list messages (the statement would "
                                              "change the database or the connection)");
    if (held_) return refuseWhileHeld();
    if (!db_) return fail(SQLITE_MISUSE);
    code_ = SQLITE_OK;
    error_.clear();
    const QByteArray text = sql.toUtf8();
    const char* end = text.constData() + text.size();
    const char* tail = text.constData();
    sqlite3_stmt* raw = nullptr;
    int rc = SQLITE_OK;
    int refused = 0;
    sqlite3_set_authorizer(db_, onlyReading, &refused);
    while (rc == SQLITE_OK && !raw && tail < end)  // past empty statements
        rc = sqlite3_prepare_v2(db_, tail, int(end - tail), &raw, &tail);
    Statement stmt(raw);
    // What follows the statement is prepared only to see whether it is one: it never runs.
    sqlite3_stmt* next = nullptr;
    const int nextRc = rc == SQLITE_OK ? sqlite3_prepare_v2(db_, tail, int(end - tail), &next, nullptr) : SQLITE_OK;
    const bool more = nextRc != SQLITE_OK || next != nullptr;
    sqlite3_finalize(next);
    sqlite3_set_authorizer(db_, nullptr, nullptr);

    if (rc != SQLITE_OK && refused != 0) return fail(SQLITE_AUTH, notReading);
    if (rc != SQLITE_OK) return fail(rc);
    if (more) return fail(SQLITE_ERROR, QStringLiteral("only one statement can list messages (the text goes on "
                                                        "after the first one)"));
    if (!raw) return SQLITE_OK;  // white space or a comment
    // SQLite's own verdict as well: a statement it counts as writing is refused whatever it was allowed, and
    // so is one that answers no columns (REINDEX, say, asks the authorizer nothing): it is no query.
    if (!sqlite3_stmt_readonly(raw) || sqlite3_column_count(raw) == 0)
        return fail(SQLITE_AUTH, notReading);
    return stepRows(raw, callback);
}
