// The archive database export: the listed messages, in query order, copied into a new archive file under
// new ids 1..n with their tags, raw sources and attachments. The new file is attached to the open
// archive's connection as "mergee" and written in transactions.
#include "archiving/MailFraming.h"
#include "archiving/MimeMessage.h"
#include "export/MessageReader.h"
#include "shell/VelloranController.h"
#include "store/SameMessage.h"
#include "store/SettingsValues.h"

#include "ui_ProgressPanel.h"

#include <QFile>
#include <QFileInfo>

namespace {

const char* const newFileTables[] = {
    "CREATE TABLE email (id INTEGER PRIMARY KEY,from_fld varchar(256) NOT NULL,to_fld varchar(256) NOT NULL,"
    "subj_fld varchar(256) NOT NULL,date_fld datetime NOT NULL,mailbox varchar(255) NOT NULL,mailto varchar(127) "
    "NOT NULL,body_fld mediumtext NOT NULL,numAttach INTEGER NOT NULL DEFAULT 0,attachNames mediumtext NOT NULL "
    "DEFAULT '',attachText mediumtext NOT NULL DEFAULT '',headings mediumtext NOT NULL DEFAULT '');",
    "CREATE TABLE attachments (id INT,type_fld varchar(127) NOT NULL,filename_fld varchar(127) NOT NULL,encode_fld "
    "INT default 0,attach_fld BLOB NOT NULL);",
    "CREATE TABLE origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL);",
    "CREATE TABLE tags (id INTEGER PRIMARY KEY,cat_fld varchar(127) NOT NULL,key_fld varchar(127) NOT NULL,"
    "priority_fld INT DEFAULT 0,notes_fld BLOB NOT NULL);",
};

// Messages per transaction of the new file: few commits, and a journal that stays small.
constexpr int messagesPerCommit = 2000;

// The header block of a stored raw source: the text before the first blank line of its message (Mail's
// framing taken off first), when that line does not start within the first three characters.
QByteArray headerBlock(const QByteArray& raw)
{
    QByteArray scratch;
    const QByteArrayView message = exportedMessage(raw, scratch);
    if (message.size() < 3) return {};
    const QByteArrayView block = headerBlockOf(message);
    return block.size() > 2 ? block.toByteArray() : QByteArray();
}

// One write into the new file, prepared once for the whole export.
class Write {
public:
    Write(Database& db, const char* sql) : db_(db), statement_(db.prepare(QString::fromLatin1(sql))) {}
    // Answers the engine's error text, empty when the write went through.
    QString run(const SqlParams& params)
    {
        if (!statement_.valid()) return db_.errorText();
        statement_.bindAll(params);
        const int rc = statement_.step();
        QString error;
        if (rc != SQLITE_DONE) error = QString::fromUtf8(sqlite3_errmsg(db_.handle()));
        statement_.reset();
        return error;
    }

private:
    Database& db_;
    Statement statement_;
};

// Commits what the walk wrote since the last commit. The engine's error text when that failed; the
// transaction has ended either way.
QString committed(Database& db)
{
    if (db.exec(QStringLiteral("COMMIT TRANSACTION;")) == SQLITE_OK) return {};
    const QString error = db.errorText();
    if (!sqlite3_get_autocommit(db.handle())) db.exec(QStringLiteral("ROLLBACK"));
    return error;
}

}  // namespace

// HFS type and creator codes do not exist on this platform.
void VelloranController::setFileTypeCodes(const QString&) {}

void VelloranController::exportDb()
{
    SavePanelOptions options;
    options.title = QStringLiteral("Save Exported Velloran Database File");
    options.message = QStringLiteral("This will export all of the email in the list to a Velloran database file.");
    options.prompt = QStringLiteral("Export");
    const QString path = chooseExportPath(options);
    if (path.isEmpty()) return;

    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    doProgressPanel(QStringLiteral("Exporting..."));
    auto fail = [this](const QString& error) {
        closeProgressPanel();
        reportExportSqlError(error);
    };

    // Only a file is replaced: a folder or a device named in the panel stays, and the open below reports it.
    const QFileInfo existing(path);
    if (existing.isSymLink() || existing.isFile()) QFile::remove(path);
    {
        Database out;
        if (out.open(path) != SQLITE_OK) {
            fail(out.errorText());
            return;
        }
        setFileTypeCodes(path);
        for (const char* sql : newFileTables)
            if (out.exec(QString::fromLatin1(sql)) != SQLITE_OK) {
                fail(out.errorText());
                return;
            }
    }

    const int attached = archiveDb.exec(QStringLiteral("ATTACH ? as mergee"), {path});
    if (attached != SQLITE_OK) {
        closeProgressPanel();
        if (attached == SQLITE_NOTADB || attached == SQLITE_CORRUPT)
            platform().alert(QStringLiteral("Export Failed"), QStringLiteral("%1 is not a valid database file.").arg(path),
                             AlertStyle::Critical, {QStringLiteral("OK")}, storePanel);
        else
            reportExportSqlError(archiveDb.errorText());
        return;
    }

    // The new file is made from nothing: after a crash it is exported again, so its writes need not wait
    // for the disk.
    archiveDb.exec(QStringLiteral("PRAGMA mergee.synchronous = OFF;"));
    bool completed = false;
    {
        MessageReader reader(archiveDb);
        Write insertEmail(archiveDb,
                          "INSERT INTO mergee.email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailto,mailbox,"
                          "numAttach,attachNames,attachText,headings) VALUES(NULL,?,?,?,?,?,?,?,?,?,?,?)");
        Write insertTags(archiveDb,
                         "INSERT INTO mergee.tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)");
        Write insertSource(archiveDb, "INSERT INTO mergee.origemail (id,orig_fld) VALUES(?,?)");
        Write insertAttachment(archiveDb, "INSERT INTO mergee.attachments (id,type_fld,filename_fld,encode_fld,"
                                          "attach_fld) VALUES(?,?,?,?,?)");
        Write fillNames(archiveDb, "UPDATE mergee.email SET attachNames=?,attachText=? WHERE id=?");
        auto reported = [this](const QString& error) {
            if (!error.isEmpty()) reportExportSqlError(error);
            return !error.isEmpty();
        };

        EmailRowFields f;
        TagsRow tags;
        QByteArray raw;
        std::vector<StoredAttachment> attachments;
        int copied = 0;
        completed = archiveDb.exec(QStringLiteral("BEGIN TRANSACTION")) == SQLITE_OK;
        if (!completed) fail(archiveDb.errorText());
        for (const QString& idText : std::as_const(resultIds)) {
            if (!completed) break;
            // A failed write may have ended the transaction and with it every message since the last commit:
            // the file would lack them, so the export ends (the failure has been told).
            if (sqlite3_get_autocommit(archiveDb.handle())) {
                closeProgressPanel();
                completed = false;
                break;
            }
            const int oldId = idText.toInt();
            bool found = false;
            if (reader.emailRow(oldId, f, found) != SQLITE_OK) {
                fail(reader.error());
                completed = false;
                break;
            }
            if (!found) continue;  // deleted since the list was made: nothing of it is left to copy
            const bool noStoredNames = f.rowAttachNames.isEmpty() && f.rowAttachText.isEmpty();

            // The raw source is read first, so that a missing header block goes into the new row itself.
            bool hasSource = false, sourceIsNull = false;
            if (origState) reader.rawSource(oldId, raw, hasSource, &sourceIsNull);
            QString headings = f.rowHeadings;
            if (origState && !sourceIsNull && headings.size() < 2 && raw.size() >= 3)
                headings = textFromMailBytes(headerBlock(raw));

            // Stored texts go as they stand: the archiving rules made them what they are once already.
            if (reported(insertEmail.run({f.dateString, f.fromString, f.toString, f.subjectString,
                                          SqlValue::blob(f.rowBodyText.toUtf8()), f.mailtoString, f.currentMailbox,
                                          f.rowNumAttach, f.rowAttachNames, SqlValue::blob(f.rowAttachText.toUtf8()),
                                          headings})))
                continue;
            const qint64 newId = archiveDb.lastInsertRowid();

            if (reader.tags(oldId, tags) != SQLITE_OK) {
                reportExportSqlError(reader.error());
                continue;
            }
            if (!tags.isEmpty() &&
                reported(insertTags.run({newId, tags.category, tags.keywords, leadingInteger(tags.priority),
                                         tags.notes})))
                continue;
            // Without an origemail row the message still gets one, empty; a NULL source gets none.
            if (origState && !sourceIsNull) reported(insertSource.run({newId, SqlValue::blob(raw)}));

            doProgressCount(++copied, 10);

            if (reader.attachments(oldId, attachments) != SQLITE_OK) {
                reportExportSqlError(reader.error());
                continue;
            }
            QStringList names;
            for (const StoredAttachment& a : attachments) {
                QString name = a.name;
                name.remove(u'\n');
                if (a.isText()) {
                    reported(insertAttachment.run({newId, a.type, name, 0, SqlValue::blob(a.text().toUtf8())}));
                    continue;
                }
                if (!name.isEmpty() && !name.endsWith(QStringLiteral("html")) && !name.endsWith(QStringLiteral("etf")))
                    names.append(name);
                const QByteArray bytes = a.bytes();
                reported(insertAttachment.run({newId, a.type, name, int(bytes.size()), SqlValue::blob(bytes)}));
            }
            if (noStoredNames && !names.isEmpty())
                reported(fillNames.run({names.join(u','), SqlValue::blob(QByteArray()), newId}));

            if (copied % messagesPerCommit == 0) {
                QString error = committed(archiveDb);
                if (error.isEmpty() && archiveDb.exec(QStringLiteral("BEGIN TRANSACTION")) != SQLITE_OK)
                    error = archiveDb.errorText();
                if (!error.isEmpty()) {
                    fail(error);
                    completed = false;
                }
            }
        }
        // What was copied before a failed read stays; the failure has been told.
        if (!sqlite3_get_autocommit(archiveDb.handle())) {
            const QString error = committed(archiveDb);
            if (!error.isEmpty() && completed) {
                fail(error);
                completed = false;
            }
        } else if (completed) {
            closeProgressPanel();
            completed = false;
        }
    }
    // A failed write can leave the new file's journal behind, to be played back when the file is next read:
    // reading it now does that, so the file is left as it was last committed and needs no journal.
    if (!completed) archiveDb.exec(QStringLiteral("SELECT count(*) FROM mergee.sqlite_master"));
    archiveDb.exec(QStringLiteral("DETACH mergee"));
    if (!completed) return;
    closeProgressPanel();
    const QString text = QStringLiteral("The data has been exported to the %1 %2.")
                             .arg(QStringLiteral("Velloran database file"), path);
    reportExportDone(QStringLiteral("Done Exporting Email"), text, QStringLiteral("Done exporting"));
}
