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
const QString kDeleteAttachments[] = {
    QStringLiteral("DELETE FROM attachments WHERE id=? AND filename_fld NOT LIKE '%html'"),
    QStringLiteral("UPDATE email SET numAttach=0,attachNames='',attachText='' WHERE id=?")};

template <size_t N>
SqlOutcome runAsOne(Database& db, const QString (&statements)[N], const SqlValue& id)
{
    MessageSavepoint savepoint(db);
    if (!savepoint.ok()) return {db.errorCode(), db.errorText()};
    for (const QString& sql : statements) {
        const KeptOutcome o = runKept(db, sql, {id});
        if (!o.ok()) {
            savepoint.rollback();
            return {o.rc ? o.rc : SQLITE_ERROR, o.error};
        }
    }
    const int rc = savepoint.release();
    return {rc, rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db.handle()))};
}

}  // namespace

MessageSavepoint::MessageSavepoint(Database& db) : db_(db)
{
    rc_ = runKept(db_, kSavepoint, {}).rc;
    open_ = rc_ == SQLITE_OK;
}

MessageSavepoint::~MessageSavepoint()
{
    if (open_) rollback();
}

int MessageSavepoint::release()
{
    if (!open_) return SQLITE_OK;
    open_ = false;
    const int rc = runKept(db_, kRelease, {}).rc;
    if (rc != SQLITE_OK) {
        // Still open: take the message back out rather than leave it half committed.
        runKept(db_, kRollback, {});
        runKept(db_, kRelease, {});
    }
    return rc;
}

void MessageSavepoint::rollback()
{
    if (!open_) return;
    open_ = false;
    runKept(db_, kRollback, {});
    runKept(db_, kRelease, {});
}

WriteBatch::WriteBatch(Database& db, qint64 intervalMs) : db_(db), intervalMs_(intervalMs) {}

WriteBatch::~WriteBatch() { rollback(); }

void WriteBatch::begin()
{
    if (open_) return;
    open_ = runKept(db_, QStringLiteral("BEGIN"), {}).ok();
    openedAt_ = QDateTime::currentMSecsSinceEpoch();
}

bool WriteBatch::due() const { return open_ && QDateTime::currentMSecsSinceEpoch() - openedAt_ >= intervalMs_; }

int WriteBatch::commit()
{
    if (!open_) return SQLITE_OK;
    const KeptOutcome o = runKept(db_, QStringLiteral("COMMIT"), {});
    if (o.ok()) {
        open_ = false;
        return SQLITE_OK;
    }
    rollback();
    return o.rc;
}

void WriteBatch::rollback()
{
    if (!open_) return;
    open_ = false;
    // Nothing to do when the engine has already ended the transaction by itself.
    if (sqlite3_get_autocommit(db_.handle()) == 0) runKept(db_, QStringLiteral("ROLLBACK"), {});
}

SqlOutcome deleteMessageRows(Database& db, qint64 id) { return runAsOne(db, kDeleteMessage, id); }

SqlOutcome deleteMessageGroup(Database& db, const std::vector<qint64>& ids)
{
    QByteArray list = "[";
    for (qint64 id : ids) {
        if (list.size() > 1) list += ',';
        list += QByteArray::number(id);
    }
    list += ']';
    return runAsOne(db, kDeleteGroup, SqlValue::text(list));
}

SqlOutcome deleteAttachmentRows(Database& db, qint64 id) { return runAsOne(db, kDeleteAttachments, id); }

QString messageCount(Database& db, QString* error)
{
    QString count;
    const int rc = db.exec(QStringLiteral("SELECT count(id) FROM email"), [&](const Row& row) {
        count = QString::fromUtf8(row.bytes(0));
        return 0;
    });
    if (rc != SQLITE_OK) {
        if (error) *error = db.errorText();
        return QString();
    }
    return count;
}

bool failureEndsTheWork(Database& db, int rc)
{
    const int primary = rc & 0xFF;
    if (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CORRUPT ||
        primary == SQLITE_NOTADB || primary == SQLITE_READONLY || primary == SQLITE_NOMEM)
        return true;
    // The engine rolled the whole open transaction back by itself.
    return primary == SQLITE_ABORT && db.isOpen() && sqlite3_get_autocommit(db.handle()) != 0;
}
