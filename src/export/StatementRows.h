#pragma once
// A prepared statement run once per message by id, and its current result row in the row callbacks' form,
// so that the shared callbacks serve a statement prepared once for a whole walk.
#include "store/Sqlite.h"

#include <array>

// The current result row of a statement; valid until the next step. Only the first columns when given:
// reading a large blob as text would copy it.
struct StatementRow {
    std::array<const char*, 16> values{};
    std::array<int, 16> lengths{};
    Row row;

    explicit StatementRow(const Statement& s, int columns = 16)
    {
        sqlite3_stmt* st = s.get();
        const int n = qMin(qMin(sqlite3_column_count(st), int(values.size())), columns);
        for (int i = 0; i < n; ++i) {
            values[size_t(i)] = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            lengths[size_t(i)] = sqlite3_column_bytes(st, i);
        }
        row.count = n;
        row.values = values.data();
        row.lengths = lengths.data();
    }
};

class MessageQuery {
public:
    MessageQuery(Database& db, const QString& sql) : db_(db) { stmt_ = db.prepare(sql); }
    bool ok() const { return stmt_.valid(); }

    // Binds params, hands every result row to onRow and resets. Answers SQLITE_OK or the failing code;
    // lastError() then has the engine's text.
    template <class OnRow>
    int run(const SqlParams& params, OnRow onRow)
    {
        stmt_.reset();
        int rc = stmt_.bindAll(params);
        if (rc == SQLITE_OK) {
            while ((rc = stmt_.step()) == SQLITE_ROW) onRow(stmt_);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) error_ = QString::fromUtf8(sqlite3_errmsg(db_.handle()));
        stmt_.reset();
        return rc;
    }
    template <class OnRow>
    int run(qint64 id, OnRow onRow) { return run(SqlParams{SqlValue(id)}, onRow); }
    int run(const SqlParams& params) { return run(params, [](const Statement&) {}); }
    QString lastError() const { return error_; }

private:
    Database& db_;
    Statement stmt_;
    QString error_;
};
