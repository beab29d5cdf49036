#include "archiving/BatchCommitter.h"

BatchCommitter::BatchCommitter(Database& db, LogLine log, qint64 intervalMs)
    : db_(db), log_(std::move(log)), intervalMs_(intervalMs)
{
    const char* path = db_.isOpen() ? sqlite3_db_filename(db_.handle(), "main") : nullptr;
    if (path && *path) writeback_ = std::make_unique<EarlyWriteback>(path);  // none for a memory database
}

int BatchCommitter::run(const char* sql)
{
    int rc = SQLITE_OK;
    Statement* s = db_.cached(QString::fromLatin1(sql), &rc);
    if (!s) return rc;
    rc = s->step();
    s->reset();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool BatchCommitter::batchLost()
{
    if (!batchOpen_ || !db_.isOpen() || sqlite3_get_autocommit(db_.handle()) == 0) return false;
    batchOpen_ = false;
    if (log_)
        log_(QStringLiteral("SQL error: the messages stored since the last commit were rolled back: %1")
                 .arg(QString::fromUtf8(sqlite3_errmsg(db_.handle()))));
    return true;
}

void BatchCommitter::beforeWrite()
{
    if (!db_.isOpen()) return;
    batchLost();
    if (batchOpen_ && age_.elapsed() >= intervalMs_) commit();
    if (batchOpen_) return;
    // Deferred: the write lock is taken by the first write, not here.
    if (run("BEGIN") != SQLITE_OK) return;
    batchOpen_ = true;
    age_.start();
}

void BatchCommitter::afterMessage()
{
    if (batchOpen_ && age_.elapsed() >= intervalMs_) commit();
}

int BatchCommitter::commit()
{
    if (!batchOpen_ || batchLost()) return SQLITE_OK;
    const int rc = run("COMMIT");
    if (rc == SQLITE_OK) {
        batchOpen_ = false;
    } else if (!batchLost() && log_) {
        // Still open (the file is busy): the next commit tries again.
        log_(QStringLiteral("SQL error committing: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_.handle()))));
    }
    return rc;
}

void BatchCommitter::finish()
{
    if (commit() == SQLITE_OK || !batchOpen_) return;
    // The main thread must find the connection outside any transaction.
    run("ROLLBACK");
    batchOpen_ = false;
    if (log_) log_(QStringLiteral("SQL error: the messages stored since the last commit were rolled back"));
}
