// Merging another archive file into the open one: each message not yet archived is copied whole, with its
// tags, raw source and attachments, under a new id; the copied messages become the list.
#include "export/ListDisplayDate.h"
#include "export/MessageRows.h"
#include "export/StatementRows.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "store/SameMessage.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTextBrowser>

#include <sys/stat.h>


namespace {

// A stored text as it stands: the archiving rules already made it what it is, so it is compared and copied
// unchanged (a second pass of the quote rule would change a backslash-quote pair the first one left).
#define STORED(col) "CAST(ifnull(" col ",'') AS TEXT)"

// The duplicate test of the archive run (store/SameMessage.h), made on the values that the insert below
// writes, whatever their encoding; the header blocks give the Message-IDs.
const QString kSameMessage =
    QStringLiteral("SELECT e.id,") + storedHeaderBlock("e", "main.origemail") + "," +
    storedHeaderBlock("m", "mergee.origemail") + " FROM mergee.email m CROSS JOIN email e WHERE m.id=? AND " +
    sameMessageCondition({QStringLiteral("ifnull(m.date_fld,'')"), QStringLiteral(STORED("m.to_fld")),
                          QStringLiteral(STORED("m.from_fld")), QStringLiteral(STORED("m.subj_fld")),
                          QStringLiteral("ifnull(m.body_fld,'')")});
// Stored bytes are copied by the engine itself: bodies, raw sources and attachment contents never pass
// through a text conversion.
const QString kInsertEmail = QStringLiteral(
    "INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailto,mailbox,numAttach,attachNames,"
    "attachText,headings) SELECT NULL,ifnull(date_fld,''),") + QStringLiteral(STORED("from_fld") "," STORED("to_fld") "," STORED("subj_fld")) +
    QStringLiteral(",ifnull(body_fld,''),") + QStringLiteral(STORED("mailto") "," STORED("mailbox")) +
    QStringLiteral(",ifnull(CAST(numAttach AS INTEGER),0),") + QStringLiteral(STORED("attachNames")) +
    QStringLiteral(",ifnull(attachText,''),") + QStringLiteral(STORED("headings")) +
    QStringLiteral(" FROM mergee.email WHERE id=?");
// A tags row of only empty texts and no priority adds nothing.
const QString kInsertTags =
    QStringLiteral("INSERT OR REPLACE INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) SELECT ?,") +
    QStringLiteral(STORED("cat_fld") "," STORED("key_fld")) +
    QStringLiteral(",ifnull(CAST(priority_fld AS INTEGER),0),") + QStringLiteral(STORED("notes_fld")) +
    QStringLiteral(" FROM mergee.tags WHERE id=? AND NOT (ifnull(length(cat_fld),0)=0 AND "
                   "ifnull(length(key_fld),0)=0 AND ifnull(length(priority_fld),0)=0 AND "
                   "ifnull(length(notes_fld),0)=0)");
const QString kStoredRaw = QStringLiteral("SELECT id FROM origemail WHERE id=?");
const QString kInsertRaw = QStringLiteral(
    "INSERT OR REPLACE INTO origemail (id,orig_fld) SELECT ?,orig_fld FROM mergee.origemail "
    "WHERE id=? AND length(orig_fld)>=3");
// Names and types lose their line feeds; byte contents (encode_fld 2 or more) keep at most their count of
// bytes and store the count they keep. A stored blob that needs no cut is copied as it is, read once.
#define ENCODING "ifnull(CAST(encode_fld AS INTEGER),0)"
#define AS_BLOB "CAST(ifnull(attach_fld,X'') AS BLOB)"
const QString kInsertAttachments = QStringLiteral(
    "INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) "
    "SELECT ?1,replace(ifnull(type_fld,''),char(10),''),"
    "replace(ifnull(filename_fld,''),char(10),''),"
    "CASE WHEN " ENCODING "<2 THEN " ENCODING " WHEN typeof(attach_fld)='blob' THEN min(" ENCODING ",length(attach_fld)) "
    "ELSE min(" ENCODING ",length(" AS_BLOB ")) END,"
    "CASE WHEN typeof(attach_fld)='blob' AND (" ENCODING "<2 OR length(attach_fld)<=" ENCODING ") THEN attach_fld "
    "WHEN " ENCODING ">=2 THEN substr(" AS_BLOB ",1," ENCODING ") ELSE " AS_BLOB " END "
    "FROM mergee.attachments WHERE id=?2 ORDER BY rowid");
#undef ENCODING
#undef AS_BLOB

#undef STORED

// The tables the merge reads, made or brought up to date in the merge file as opening an archive does.
const char* const kMergeFileSchema[] = {
    "CREATE TABLE IF NOT EXISTS attachments (id INT NOT NULL,type_fld VARCHAR(127) NOT NULL,"
    "filename_fld VARCHAR(127) NOT NULL,encode_fld INT default 0,attach_fld BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL);",
    "CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY,cat_fld VARCHAR(127) NOT NULL,"
    "key_fld VARCHAR(127) NOT NULL,priority_fld INT DEFAULT 0,notes_fld BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idIndex ON attachments (id)",
};

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool notADatabase(int rc) { return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT; }

// Brings the merge file's schema up to date on a connection of its own, closed again before the merge
// attaches the file. Answers an empty text, or the title and text of the alert that stops the merge.
QStringList upgradeMergeFile(const QString& path)
{
    Database db;
    const QStringList unableToOpen = {QStringLiteral("Open Failed"),
                                      QStringLiteral("Unable to open database file %1").arg(path)};
    const QStringList notValid = {QStringLiteral("Open Failed"),
                                  QStringLiteral("%1 is not a valid database file.").arg(path)};
    int rc = db.open(path, SQLITE_OPEN_READWRITE);
    if (rc != SQLITE_OK) {
        db.close();
        rc = db.open(path, SQLITE_OPEN_READONLY);
    }
    if (rc != SQLITE_OK) return notADatabase(rc) ? notValid : unableToOpen;
    // Another program's database gets no archive tables: it is not written at all.
    QStringList tables;
    rc = db.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"), [&](const Row& r) {
        tables << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    if (notADatabase(rc)) return notValid;
    if (rc == SQLITE_OK && !tables.isEmpty()) {
        bool archive = false;
        for (const char* table : {"email", "attachments", "origemail", "tags", "settings", "accounts", "mailboxes",
                                  "categories"})
            archive = archive || tables.contains(QLatin1String(table), Qt::CaseInsensitive);
        if (!archive)
            return {QStringLiteral("Open Failed"), QStringLiteral("%1 is not a Velloran archive.").arg(path)};
    }
    // A file that cannot be written is still read as it is; only a missing table stops the merge below.
    auto tolerated = [](int code) { return code == SQLITE_OK || code == SQLITE_READONLY; };
    rc = db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
        "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
        "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT NULL,"
        "numAttach INTEGER NOT NULL DEFAULT 0,attachNames mediumtext NOT NULL DEFAULT '',"
        "attachText mediumtext NOT NULL DEFAULT '');"));
    if (!tolerated(rc)) return notADatabase(rc) ? notValid : unableToOpen;
    if (db.exec(QStringLiteral("SELECT attachNames FROM email LIMIT 1")) != SQLITE_OK) {
        db.exec(QStringLiteral("ALTER TABLE email ADD attachNames MEDIUMTEXT NOT NULL DEFAULT ''"));
        db.exec(QStringLiteral("ALTER TABLE email ADD attachText MEDIUMTEXT NOT NULL DEFAULT ''"));
    }
    if (db.exec(QStringLiteral("SELECT numAttach FROM email LIMIT 1")) != SQLITE_OK)
        return {QStringLiteral("Open Failed"),
                QStringLiteral("This appears to be a pre-version 7.4.1 database format. The database format has "
                               "been revised.  You can convert your old database files to the new format by "
                               "selecting 'Convert Database to New Format' from the File menu.")};
    db.exec(QStringLiteral("ALTER TABLE email ADD headings MEDIUMTEXT NOT NULL DEFAULT ''"));
    for (const char* sql : kMergeFileSchema) {
        rc = db.exec(QString::fromLatin1(sql));
        if (!tolerated(rc))
            return notADatabase(rc) ? notValid
                                    : QStringList{QStringLiteral("SQL Error"),
                                                  QStringLiteral("SQL Error: %1").arg(db.errorText())};
    }
    // Every table the merge reads must be there, also in a file that could not be changed.
    for (const char* table : {"email", "attachments", "origemail", "tags"})
        if (db.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QLatin1String(table))) != SQLITE_OK)
            return {QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(db.errorText())};
    return {};
}

// The statements of one merge, prepared once against the attached file and finalized before it is
// detached.
struct MergeStatements {
    MessageQuery readRow, sameMessage, insertEmail, insertTags, storedRaw, insertRaw, insertAttachments;
    explicit MergeStatements(Database& db)
        : readRow(db, QStringLiteral("SELECT ") + emailRowColumns(QStringLiteral("mergee.email")) +
                          QStringLiteral(",EXISTS (SELECT 1 FROM mergee.tags WHERE mergee.tags.id=mergee.email.id) "
                                         "FROM mergee.email WHERE mergee.email.id=?")),
          sameMessage(db, kSameMessage),
          insertEmail(db, kInsertEmail), insertTags(db, kInsertTags), storedRaw(db, kStoredRaw),
          insertRaw(db, kInsertRaw), insertAttachments(db, kInsertAttachments)
    {
    }
    bool ok() const
    {
        return readRow.ok() && sameMessage.ok() && insertEmail.ok() && insertTags.ok() && storedRaw.ok() &&
               insertRaw.ok() && insertAttachments.ok();
    }
};

struct CopyOutcome {
    SqlOutcome sql;
    bool listed = false;
    bool duplicate = false;  // the archive holds it already: not copied
    Emailrow row;
};

// Copies one message of the merge file, whole or not at all.
CopyOutcome copyMessage(Database& db, MergeStatements& q, qint64 mergeId, bool noRawSources, int dateFormat,
                        int separator)
{
    CopyOutcome out;
    auto failed = [&](MessageQuery& query, int rc) {
        out.sql = {rc, query.lastError()};
        return out;
    };
    MessageSavepoint savepoint(db);
    if (!savepoint.ok()) {
        out.sql = savepoint.opened();
        return out;
    }
    EmailRowFields f;
    bool found = false;
    bool hasTags = false;  // a tags row of any content; the row after the message's columns says so
    int rc = q.readRow.run(mergeId, [&](const Statement& s) {
        readEmailRow(StatementRow(s).row, f);
        hasTags = s.columnInt(11) != 0;
        found = true;
    });
    if (rc != SQLITE_OK) return failed(q.readRow, rc);
    if (!found) return out;
    qint64 duplicate = 0;
    rc = q.sameMessage.run(mergeId, [&](const Statement& s) {
        const auto column = [&s](int i) {
            return QByteArrayView(static_cast<const char*>(sqlite3_column_blob(s.get(), i)),
                                  sqlite3_column_bytes(s.get(), i));
        };
        if (messageIdsAgree(column(1), messageIdOf(column(2)))) duplicate = s.columnInt(0);
    });
    if (rc != SQLITE_OK) return failed(q.sameMessage, rc);

    if (duplicate != 0) {
        // A stored copy only gains a raw source it lacks.
        if (!noRawSources) {
            bool stored = false;
            rc = q.storedRaw.run(duplicate, [&](const Statement&) { stored = true; });
            if (rc != SQLITE_OK) return failed(q.storedRaw, rc);
            if (!stored && (rc = q.insertRaw.run({duplicate, mergeId})) != SQLITE_OK) return failed(q.insertRaw, rc);
        }
        out.sql = savepoint.release();
        out.duplicate = true;
        return out;
    }

    if ((rc = q.insertEmail.run(SqlParams{SqlValue(mergeId)})) != SQLITE_OK) return failed(q.insertEmail, rc);
    const qint64 newId = db.lastInsertRowid();
    if (hasTags && (rc = q.insertTags.run({newId, mergeId})) != SQLITE_OK) return failed(q.insertTags, rc);
    if (!noRawSources && (rc = q.insertRaw.run({newId, mergeId})) != SQLITE_OK) return failed(q.insertRaw, rc);
    if ((rc = q.insertAttachments.run({newId, mergeId})) != SQLITE_OK) return failed(q.insertAttachments, rc);
    const int attachmentRows = db.changes();
    out.sql = savepoint.release();
    if (!out.sql.ok()) return out;
    out.listed = true;
    out.row.emailID = int(newId);
    out.row.emailAtch = attachmentRows;
    out.row.emailDate = listDisplayDate(f.dateString, dateFormat, separator, hasTags);
    out.row.emailFrom = f.fromString;
    out.row.emailTo = f.toString;
    out.row.emailSubject = f.subjectString;
    out.row.emailMailbox = f.currentMailbox;
    return out;
}

void sqlErrorAlert(VelloranController& c, const QString& error)
{
    c.platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical,
                       {QStringLiteral("OK")});
}

}  // namespace

int VelloranController::mergeIdCallback(const Row& row)
{
    resultIds.append(columnText(row, 0));
    processedCount += 1;
    return 0;
}

void VelloranController::mergeDB()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    duplicateCount = 0;

    OpenPanelOptions options;
    options.title = QStringLiteral("Choose Database File to Merge");
    options.prompt = QStringLiteral("Merge");
    const QStringList chosen = choosePathsBeforeWork(options, storePanel);
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    const QString mergePath = chosen.first();
    const QString dbPath = settingsUi->dbPath->text();
    // The same file under another name would be attached to its own connection: every write then fails.
    if (sameFile(mergePath, dbPath)) {
        platform().alert(QStringLiteral("Choose a different merge file."),
                         QStringLiteral("Merge file is the same as your database file.  Choose a different merge file."),
                         AlertStyle::Informational, {QStringLiteral("OK")});
        return;
    }
    if (askBeforeWork(QStringLiteral("Merge"),
                      QStringLiteral("Do you want to merge:\n%1\nInto:\n%2?").arg(mergePath, dbPath),
                      {QStringLiteral("Merge"), QStringLiteral("Cancel")}) != 0)
        return;

    clearResultsList();
    storePanel->setWindowTitle(QStringLiteral("merging database..."));
    storePanel->raise();
    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();

    const QStringList refusal = upgradeMergeFile(mergePath);
    if (!refusal.isEmpty()) {
        progressUi->progressTextField->hide();
        platform().alert(refusal[0], refusal[1], AlertStyle::Critical, {QStringLiteral("OK")});
        return;
    }
    if (!archiveDb.isOpen()) {
        openDatabase();
        if (parseCancelled) {
            parseCancelled = 0;
            progressUi->progressTextField->hide();
            return;
        }
    }

    doProgressPanel(QStringLiteral("Merging..."));
    int rc = archiveDb.exec(QStringLiteral("ATTACH ? AS mergee"), {mergePath});
    if (rc != SQLITE_OK) {
        closeProgressPanel();
        if (notADatabase(rc))
            platform().alert(QStringLiteral("Merge Failed"), QStringLiteral("%1 is not a valid database file.").arg(mergePath),
                             AlertStyle::Critical, {QStringLiteral("OK")});
        else
            sqlErrorAlert(*this, archiveDb.errorText());
        return;
    }

    QFile log;
    // Every way out from here: the batch ended, the statements gone, the file detached, the log closed.
    auto finish = [&](std::unique_ptr<MergeStatements>& statements) {
        statements.reset();
        archiveDb.exec(QStringLiteral("DETACH mergee"));
        log.close();
        storeLogPath.clear();  // not a run's log: the next archive run starts its counters afresh
        processedCount = 0;
    };
    std::unique_ptr<MergeStatements> statements;

    rc = archiveDb.exec(QStringLiteral("SELECT mergee.email.id FROM mergee.email"),
                        [this](const Row& row) { return mergeIdCallback(row); });
    if (rc != SQLITE_OK) {
        const QString error = archiveDb.errorText();
        closeProgressPanel();
        finish(statements);
        sqlErrorAlert(*this, error);
        return;
    }
    bool noRawSources = true;
    archiveDb.exec(QStringLiteral("SELECT COUNT(id) FROM mergee.origemail"), [&](const Row& row) {
        noRawSources = columnInteger(row, 0) == 0;
        return 0;
    });

    storeLogPath = tempFolder + QLatin1Char('/') + QFileInfo(dbPath).fileName() + QStringLiteral(".storelog");
    log.setFileName(storeLogPath);
    // Without a log the merge still runs; its failures are counted in the final alert.
    (void)log.open(QIODevice::WriteOnly | QIODevice::Truncate);

    statements = std::make_unique<MergeStatements>(archiveDb);
    if (!statements->ok()) {
        const QString error = archiveDb.errorText();
        closeProgressPanel();
        finish(statements);
        sqlErrorAlert(*this, error);
        return;
    }

    const QStringList mergeIds = resultIds;
    BatchedWork<Emailrow> work(archiveDb);
    int failed = 0;
    int skipped = 0;
    int n = 0;
    for (const QString& idText : mergeIds) {
        doProgressCount(++n, 10);
        CopyOutcome o;
        work.run([&] {
            o = copyMessage(archiveDb, *statements, idText.toLongLong(), noRawSources, dateFormat, separator);
            return o.sql;
        });
        if (!o.sql.ok()) {
            ++failed;
            if (log.isOpen()) log.write(QStringLiteral("SQL error: %1\n").arg(o.sql.error).toUtf8());
            if (work.stopped()) break;
            continue;
        }
        if (o.listed) work.keep(o.row);
        if (o.duplicate) ++skipped;
        if (!work.commitIfDue()) break;
    }
    // The messages copied before a stop are whole: they stay.
    work.commit();

    QStringList newIds;
    for (const Emailrow& r : work.done()) {
        newIds.append(QString::number(r.emailID));
        resultRows.push_back(r);
    }
    resultIds = newIds;
    listCount = int(resultRows.size());
    setFont();
    storeUi->storeTableView->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont).lineSpacing() + 2);
    reloadResultsTable();
    showDatabaseCount();
    storeUi->listCountTextField->setText(QStringLiteral("%1 emails in this list.").arg(listCount));
    progressUi->progressTextField->hide();
    closeProgressPanel();
    finish(statements);
    if (work.stopped()) {
        sqlErrorAlert(*this, work.error().error);
        return;
    }
    storePanel->setWindowTitle(QStringLiteral("done merging..."));
    QString text = QStringLiteral("Done merging databases.\n%1 emails copied, %2 skipped as duplicates.")
                       .arg(work.done().size())
                       .arg(skipped);
    if (failed)
        text += QStringLiteral("\n%1 emails could not be copied; the errors are in %2.")
                    .arg(failed)
                    .arg(tempFolder + QLatin1Char('/') + QFileInfo(dbPath).fileName() + QStringLiteral(".storelog"));
    platform().alert(QStringLiteral("Done merging"), text, AlertStyle::Informational, {QStringLiteral("OK")});
}
