#pragma once
// A thin owner of one SQLite connection and its prepared statements. Every value goes in bound.
// A connection writes its database file through a layer that joins adjacent page writes (Sqlite.cpp).
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One result row as the engine hands it over: texts (nullptr for SQL NULL), their byte lengths, column names.
struct Row {
    int count = 0;
    const char* const* values = nullptr;
    const int* lengths = nullptr;
    const char* const* names = nullptr;

    const char* text(int i) const { return i < count ? values[i] : nullptr; }
    int length(int i) const { return i < count ? lengths[i] : 0; }
    bool isNull(int i) const { return text(i) == nullptr; }
    QByteArray bytes(int i) const;  // the column's bytes, empty for NULL
};

// Another program's lock, held past the wait: the file is fine, only busy.
inline bool isBusyCode(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }
// The file is damaged, or is no database at all.
inline bool isDamageCode(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }
// Where a connection and its statements keep the first answer that their file is damaged.
using DamageNote = std::shared_ptr<std::atomic<int>>;

// Answers 0 to go on with the next row, anything else to stop the query.
using RowCallback = std::function<int(const Row&)>;

// A bound value: null, integer, real, UTF-8 text or byte blob.
class SqlValue {
public:
    enum Kind { Null, Integer, Real, Text, Blob };
    SqlValue() = default;
    SqlValue(int v) : kind_(Integer), integer_(v) {}
    SqlValue(qint64 v) : kind_(Integer), integer_(v) {}
    SqlValue(double v) : kind_(Real), real_(v) {}
    SqlValue(const QString& v) : kind_(Text), bytes_(v.toUtf8()) {}
    SqlValue(const char* v) : kind_(Text), bytes_(v) {}
    static SqlValue blob(const QByteArray& b) { SqlValue s; s.kind_ = Blob; s.bytes_ = b; return s; }
    static SqlValue text(const QByteArray& utf8) { SqlValue s; s.kind_ = Text; s.bytes_ = utf8; return s; }

    Kind kind() const { return kind_; }
    qint64 integer() const { return integer_; }
    double real() const { return real_; }
    const QByteArray& bytes() const { return bytes_; }

private:
    Kind kind_ = Null;
    qint64 integer_ = 0;
    double real_ = 0;
    QByteArray bytes_;
};

using SqlParams = std::vector<SqlValue>;

// Owns one sqlite3_stmt. Moves only.
class Statement {
public:
    Statement() = default;
    // A statement made by a Database tells it when a step finds the file damaged.
    explicit Statement(sqlite3_stmt* s, DamageNote damage = {}) : stmt_(s), damage_(std::move(damage)) {}
    Statement(Statement&& o) noexcept : stmt_(o.stmt_), damage_(std::move(o.damage_)) { o.stmt_ = nullptr; }
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    int bind(int index, const SqlValue& value);   // index from 1
    int bindAll(const SqlParams& params);
    int step();                                     // SQLITE_ROW, SQLITE_DONE or an error
    int reset();
    int finalize();                                 // answers the result code of the last step
    int columnCount() const;
    qint64 columnInt(int i) const;
    QByteArray columnBytes(int i) const;
    QString columnText(int i) const;
    bool columnIsNull(int i) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    DamageNote damage_;
};

// Owns the connection. Not copyable; one thread at a time (see the archive run's rules).
class Database {
public:
    // How long a statement waits for a lock held by another connection before it fails as busy.
    static constexpr int kBusyTimeoutMs = 5000;

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    int open(const QString& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Answers the engine's result: anything but SQLITE_OK means the connection could not be closed cleanly
    // (it is let go all the same, and goes once its last statement does).
    int close();
    bool isOpen() const { return db_ != nullptr; }
    // Held while one of its statements lets the event loop run from inside the engine: SQLite allows no other
    // use of the connection there, so every call (open and close too) fails with SQLITE_MISUSE meanwhile.
    void setHeld(bool held) { held_ = held; }
    bool held() const { return held_; }
    sqlite3* handle() const { return db_; }
    // Whether a transaction is open now: after a failed statement the engine may have ended it by itself.
    bool inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

    // Runs every statement of sql in turn; params bind to the first statement that has parameters.
    // Rows go to callback. On failure answers the result code and sets errorText().
    int exec(const QString& sql, const RowCallback& callback = {}, const SqlParams& params = {});
    int exec(const QString& sql, const SqlParams& params) { return exec(sql, {}, params); }
    // Runs sql only when it is one statement that reads and nothing more: any further statement, and any
    // statement that would change the database, its schema, the transaction or the connection, fails
    // before anything runs (errorText() says why). For query texts that come from the user or from files.
    int query(const QString& sql, const RowCallback& callback);

    // Prepares one statement; the caller owns it.
    Statement prepare(const QString& sql, int* rc = nullptr);
    // A statement kept for the life of the connection and reset before each use: for hot loops.
    Statement* cached(const QString& sql, int* rc = nullptr);

    QString errorText() const { return error_; }
    int errorCode() const { return code_; }
    // SQLITE_CORRUPT or SQLITE_NOTADB once any statement on this file has answered it (through this object or
    // a statement it made), else SQLITE_OK. Kept while the same file is opened again; another file starts
    // afresh. Work that must not go on over a damaged file (deleting what it archived, saying a run is done)
    // asks this rather than each statement.
    int damageCode() const { return damage_->load(); }
    // The engine's words for it: "database disk image is malformed".
    QString damageText() const;
    qint64 lastInsertRowid() const;
    int changes() const;

private:
    int fail(int rc);
    int fail(int rc, const QString& why);
    int stepRows(sqlite3_stmt* stmt, const RowCallback& callback);

    int refuseWhileHeld();

    sqlite3* db_ = nullptr;
    QString path_;  // of the file last opened
    DamageNote damage_ = std::make_shared<std::atomic<int>>(SQLITE_OK);
    bool held_ = false;
    QString error_;
    int code_ = SQLITE_OK;
    // Keyed by the statement text as given, so that a hot loop's lookup converts nothing.
    std::unordered_map<QString, std::unique_ptr<Statement>> cache_;
};
