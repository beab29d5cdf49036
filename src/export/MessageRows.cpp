/*
 * Runs the row changes of whole messages through runKept and wraps each group of statements in a
 * MessageSavepoint, so runAsOne keeps either all of a group's changes or none of them.
 * MessageSavepoint and WriteBatch each track an open_ flag and check db_.inTransaction() before
 * rolling back, because a failed statement can end the engine's transaction by itself. WriteBatch
 * opens a plain transaction that callers commit when it is due or at the end. A savepoint taken
 * inside such a batch nests within it; taken outside one, it starts a transaction of its own.
 */
#include "export/MessageRows.h"

#include "archiving/KeptStatement.h"

#include <QDateTime>

namespace {

const QString kSavepoint = QStringLiteral("SAVEPOINT message");
const QString kRelease = QStringLiteral("RELEASE message");
const QString kRollback = QStringLiteral("ROLLBACK TO message");

const QString kDeleteMessage[] = {QStringLiteral("DELETE FROM email WHERE id=?"),
                                  QStringLiteral("DELETE FROM attachments WHERE id=?"),
                                  QStringLiteral("DELETE FROM tags WHERE id=?"),
                                  QStringLiteral("DELETE FROM origemail WHERE id=?")};
// The group's ids arrive as one JSON array.
const QString kDeleteGroup[] = {
    QStringLiteral("DELETE FROM email WHERE id IN (SELECT value FROM json_each(?))"),
    QStringLiteral("DELETE FROM attachments WHERE id IN (SELECT value FROM json_each(?))"),
    QStringLiteral("DELETE FROM tags WHERE id IN (SELECT value FROM json_each(?))"),
    QStringLiteral("DELETE FROM origemail WHERE id IN (SELECT value FROM json_each(?))")};
// SQLite's LIKE ignores ASCII case, so rows whose names end in "HTML" or "Html" are kept too.
const QString kDeleteAttachments[] = {
    QStringLiteral("DELETE FROM attachments WHERE id=? AND filename_fld NOT LIKE '%html'"),
    QStringLiteral("UPDATE email SET numAttach=0,attachNames='',attachText='' WHERE id=?")};

// Every statement gets the same single bound value. The first failure rolls all of them back.
template <size_t N>
SqlOutcome runAsOne(Database& db, const QString (&statements)[N], const SqlValue& id)
{
    MessageSavepoint savepoint(db);
    // When the savepoint cannot be opened, nothing is run and the outcome of opening it is
    // returned.
    if (!savepoint.ok()) return savepoint.opened();
    for (const QString& sql : statements) {
        const KeptOutcome o = runKept(db, sql, {id});
        if (!o.ok()) {
            savepoint.rollback();
            // A failure that reports code 0 is turned into SQLITE_ERROR, so the caller's ok()
            // still sees it as a failure.
            return {o.rc ? o.rc : SQLITE_ERROR, o.error};
        }
    }
    return savepoint.release();
}

SqlOutcome outcomeOf(const KeptOutcome& o) { return {o.rc, o.error}; }

}  // namespace

MessageSavepoint::MessageSavepoint(Database& db) : db_(db)
{
    opened_ = outcomeOf(runKept(db_, kSavepoint, {}));
    // open_ is set only when SAVEPOINT succeeded, so the destructor rolls back only a savepoint
    // that exists.
    open_ = opened_.ok();
}

MessageSavepoint::~MessageSavepoint()
{
    if (open_) rollback();
}

SqlOutcome MessageSavepoint::release()
{
    if (!open_) return {};
    // open_ is cleared before the statement runs, so the destructor never tries a second time.
    open_ = false;
    const SqlOutcome o = outcomeOf(runKept(db_, kRelease, {}));
    // Still open: take the message back out rather than leave it half committed.
    if (!o.ok() && db_.inTransaction()) {
        // ROLLBACK TO leaves the savepoint on the stack; the RELEASE that follows removes it.
        runKept(db_, kRollback, {});
        runKept(db_, kRelease, {});
    }
    return o;
}

void MessageSavepoint::rollback()
{
    if (!open_) return;
    open_ = false;
    // Nothing to do when the engine has already ended the transaction, and the savepoint with it.
    if (!db_.inTransaction()) return;
    runKept(db_, kRollback, {});
    runKept(db_, kRelease, {});
}

WriteBatch::WriteBatch(Database& db, qint64 intervalMs) : db_(db), intervalMs_(intervalMs) {}

WriteBatch::~WriteBatch() { rollback(); }

void WriteBatch::begin()
{
    if (open_) return;
    // When BEGIN fails, open_ stays false and later statements commit one by one.
    open_ = runKept(db_, QStringLiteral("BEGIN"), {}).ok();
    openedAt_ = QDateTime::currentMSecsSinceEpoch();
}

// With the default 1000 ms interval, a batch opened at time t becomes due at t+1000; with no batch
// open it is never due.
bool WriteBatch::due() const { return open_ && QDateTime::currentMSecsSinceEpoch() - openedAt_ >= intervalMs_; }

SqlOutcome WriteBatch::commit()
{
    if (!open_) return {};
    const SqlOutcome o = outcomeOf(runKept(db_, QStringLiteral("COMMIT"), {}));
    if (o.ok()) {
        open_ = false;
        return o;
    }
    // When the engine is still in the transaction, the failed commit is followed by ROLLBACK.
    rollback();
    return o;
}

void WriteBatch::rollback()
{
    if (!open_) return;
    open_ = false;
    // Nothing to do when the engine has already ended the transaction by itself.
    if (db_.inTransaction()) runKept(db_, QStringLiteral("ROLLBACK"), {});
}

SqlOutcome deleteMessageRows(Database& db, qint64 id) { return runAsOne(db, kDeleteMessage, id); }

SqlOutcome deleteMessageGroup(Database& db, const std::vector<qint64>& ids)
{
    // The ids 3, 7 and 12 become "[3,7,12]"; an empty vector gives "[]", which matches no rows.
    QByteArray list = "[";
    for (qint64 id : ids) {
        if (list.size() > 1) list += ',';
        list += QByteArray::number(id);
    }
    list += ']';
    return runAsOne(db, kDeleteGroup, SqlValue::text(list));
}

SqlOutcome deleteAttachmentRows(Database& db, qint64 id) { return runAsOne(db, kDeleteAttachments, id); }
