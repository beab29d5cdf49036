// Opening the archive: the one connection, the schema of every table and the upgrade of older files.
#include "store/ArchiveFile.h"

#include "shell/VelloranController.h"
#include "store/SettingsValues.h"

#include "ui_settingsPanel.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>

#include <initializer_list>

namespace {

bool notADatabase(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB; }

const QString notValidText = QStringLiteral("This is not a valid database file.");

const QString preFormatText =
    QStringLiteral("This appears to be a pre-version 7.4.1 database format. The database format has been revised.  "
                   "You can convert your old database files to the new format by selecting 'Convert Database to New "
                   "Format' from the File menu.");

}  // namespace

ArchiveFileKind archiveFileKind(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() == 0) return ArchiveFileKind::Usable;
    Database probe;
    if (probe.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK) return ArchiveFileKind::Usable;
    // A lock held by another program only delays the answer; the open itself then waits for it.
    sqlite3_busy_timeout(probe.handle(), 0);
    QStringList tables;
    const int rc = probe.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"), [&](const Row& r) {
        tables << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    // A damaged archive is still an archive: its open reports the damage.
    if (rc == SQLITE_NOTADB) return ArchiveFileKind::NotAnArchive;
    if (rc != SQLITE_OK || tables.isEmpty()) return ArchiveFileKind::Usable;
    // An archive, or what is left of one: any of its tables. Another program's database has none of them.
    bool archive = false;
    for (const char* table : {"email", "attachments", "origemail", "tags", "settings", "accounts", "mailboxes",
                              "categories"})
        archive = archive || tables.contains(QLatin1String(table), Qt::CaseInsensitive);
    if (!archive) return ArchiveFileKind::NotAnArchive;
    if (!tables.contains(QStringLiteral("email"), Qt::CaseInsensitive)) return ArchiveFileKind::Usable;
    // The loaded schema answers this; the file is not read again.
    bool counted = true;
    probe.exec(QStringLiteral("SELECT count(*) FROM pragma_table_info('email') WHERE name='numAttach' COLLATE NOCASE"),
               [&](const Row& r) {
                   counted = r.bytes(0) != "0";
                   return 0;
               });
    return counted ? ArchiveFileKind::Usable : ArchiveFileKind::PreFormat;
}

QString refusalText(ArchiveFileKind kind, const QString& path)
{
    switch (kind) {
    case ArchiveFileKind::NotAnArchive: return QStringLiteral("%1 is not a Velloran archive.").arg(path);
    case ArchiveFileKind::PreFormat: return preFormatText;
    case ArchiveFileKind::Usable: break;
    }
    return QString();
}

int VelloranController::dateIndexInfoCallback(const Row& row)
{
    if (row.count >= 1) indexDateState = 1;
    return 0;
}

void VelloranController::openDatabase()
{
    const QString path = settingsUi->dbPath->text();
    auto stop = [this](const QString& title, const QString& text) {
        platform().alert(title, text, AlertStyle::Critical, {QStringLiteral("OK")});
        parseCancelled = 1;
        showDatabaseCount();  // of whatever file the connection now holds, if any
    };
    auto stopBusy = [&] {
        stop(QStringLiteral("Database Busy"),
             busyDatabaseText(path, QStringLiteral("Try again once it has finished.")));
    };

    // Nothing is written to a file that is refused, and the archive that is open stays open.
    const ArchiveFileKind kind = archiveFileKind(path);
    if (kind != ArchiveFileKind::Usable) {
        stop(QStringLiteral("Open Failed"), refusalText(kind, path));
        return;
    }
    archiveDb.close();
    // An empty path goes to the engine as it is: it then opens a private temporary database. An unattended run
    // never creates an archive: a missing file may be a disk that is not mounted.
    int rc = unattended() ? archiveDb.open(path, SQLITE_OPEN_READWRITE) : archiveDb.open(path);
    if (rc != SQLITE_OK) {
        if (notADatabase(rc) || path.isEmpty())
            stop(QStringLiteral("Open Failed"), QStringLiteral("%1 is not a valid database file.").arg(path));
        else
            stop(QStringLiteral("Open Failed"), QStringLiteral("Unable to open database file %1").arg(path));
        return;
    }
    settingsUi->dbPath->setToolTip(path);
    drawDuringStatements();  // work that opens the archive behind its panel keeps drawing it

    rc = archiveDb.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
        "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
        "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT NULL,"
        "numAttach INTEGER NOT NULL DEFAULT 0,attachNames mediumtext NOT NULL DEFAULT '',"
        "attachText mediumtext NOT NULL DEFAULT '');"));
    if (rc != SQLITE_OK) {
        if (notADatabase(rc))
            stop(QStringLiteral("Open Failed"), notValidText);
        else if (isBusyCode(rc))
            stopBusy();
        else
            stop(QStringLiteral("Open Failed"), QStringLiteral("Unable to open database file %1").arg(path));
        return;
    }

    // Files older than the attachment columns get them; the results are of no interest.
    if (archiveDb.exec(QStringLiteral("SELECT attachNames FROM email LIMIT 1")) != SQLITE_OK) {
        archiveDb.exec(QStringLiteral("ALTER TABLE email ADD attachNames MEDIUMTEXT NOT NULL DEFAULT ''"));
        archiveDb.exec(QStringLiteral("ALTER TABLE email ADD attachText MEDIUMTEXT NOT NULL DEFAULT ''"));
    }
    if (archiveDb.exec(QStringLiteral("SELECT numAttach FROM email LIMIT 1")) != SQLITE_OK) {
        stop(QStringLiteral("Open Failed"), preFormatText);
        return;
    }
    // Fails harmlessly once the column exists.
    archiveDb.exec(QStringLiteral("ALTER TABLE email ADD headings MEDIUMTEXT NOT NULL DEFAULT ''"));

    auto stopOnTableFailure = [&](int code) {
        if (notADatabase(code))
            stop(QStringLiteral("Open Failed"), notValidText);
        else if (isBusyCode(code))
            stopBusy();
        else
            stop(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()));
    };

    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS attachments (id INT NOT NULL,type_fld VARCHAR(127) NOT NULL,"
             "filename_fld VARCHAR(127) NOT NULL,encode_fld INT default 0,attach_fld BLOB NOT NULL)",
             "CREATE TABLE IF NOT EXISTS origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL);",
             "CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY,cat_fld VARCHAR(127) NOT NULL,"
             "key_fld VARCHAR(127) NOT NULL,priority_fld INT DEFAULT 0,notes_fld BLOB NOT NULL)",
             "CREATE TABLE IF NOT EXISTS settings (attachState INT DEFAULT 1,htmlState INT DEFAULT 1,"
             "origState INT DEFAULT 1,trashState INT DEFAULT 0,allmbState INT DEFAULT 0,"
             "largeAttachState INT DEFAULT 0,attachSize VARCHAR(16) DEFAULT '1.6',updatesState INT DEFAULT 1,"
             "backupPath VARCHAR(127) DEFAULT '',browseNameString VARCHAR(127) DEFAULT '',"
             "indexDateState INT DEFAULT 1,indexFromState INT DEFAULT 0,indexToState INT DEFAULT 0,"
             "indexSubjectState INT DEFAULT 0,indexBodyState INT DEFAULT 0,indexAttachNameState INT DEFAULT 0,"
             "indexAttachConState INT DEFAULT 0,mailboxesState INT DEFAULT 0,postbox INT DEFAULT 0)",
         }) {
        rc = archiveDb.exec(QString::fromLatin1(sql));
        if (rc == SQLITE_READONLY) {
            // A read-only archive can still be searched, also one older than a table it lacks (which then
            // holds nothing); saves, runs and indexing check this flag.
            readOnlyDatabase = 1;
            showDatabaseCount();
            return;
        }
        if (rc != SQLITE_OK) {
            stopOnTableFailure(rc);
            return;
        }
    }

    // Each fails harmlessly on a file that already has the column.
    for (const char* sql : {
             "ALTER TABLE settings ADD mailboxesState INT DEFAULT 0",
             "ALTER TABLE settings ADD postbox INT DEFAULT 0",
             "ALTER TABLE settings ADD importFolderState INT DEFAULT 0",
             "ALTER TABLE settings ADD importFolderPath VARCHAR(127) DEFAULT ''",
             "ALTER TABLE settings ADD skipDupsState INT DEFAULT 0",
             "ALTER TABLE settings ADD indexHeadingsState INT DEFAULT 0",
             "ALTER TABLE settings ADD deleteFolderState INT DEFAULT 0",
             "ALTER TABLE settings ADD limitSearchState INT DEFAULT 1",
             "ALTER TABLE settings ADD limitSearchSize VARCHAR(16) DEFAULT '1000'",
             "ALTER TABLE settings ADD junkState INT DEFAULT 0",
             "ALTER TABLE settings ADD appearanceState INT DEFAULT 0",
         })
        archiveDb.exec(QString::fromLatin1(sql));

    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS accounts (account VARCHAR(127))",
             "CREATE TABLE IF NOT EXISTS mailboxes (mailbox VARCHAR(255))",
             "CREATE TABLE IF NOT EXISTS categories (category VARCHAR(127))",
         }) {
        rc = archiveDb.exec(QString::fromLatin1(sql));
        if (rc != SQLITE_OK) {
            stopOnTableFailure(rc);
            return;
        }
    }

    if (archiveDb.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idIndex ON attachments (id)")) != SQLITE_OK) {
        stop(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()));
        return;
    }

    // An existing date index turns the setting on; nothing here is reported. Building a missing one reads
    // every message: it shows the panel. A process that is ending builds none: the next start does.
    if (indexDateState && !terminated) {
        bool exists = false;
        archiveDb.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name='dateIndex'"),
                       [&exists](const Row&) {
                           exists = true;
                           return 0;
                       });
        if (!exists)
            progressStep(indexingTitle(QStringLiteral("dateIndex")), [this] {
                archiveDb.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS dateIndex ON email (date_fld)"));
            });
    } else
        archiveDb.exec(QStringLiteral("PRAGMA index_info(dateIndex)"),
                       [this](const Row& row) { return dateIndexInfoCallback(row); });

    // File type and creator codes do not exist on this platform.

    archiveDb.exec(QStringLiteral("PRAGMA cache_size = 100000;"));
    archiveDb.exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));

    // Once per process; a build that a signal interrupted clears the flag again, for the next open.
    if (!indexesCreated && !terminated) {
        indexesCreated = 1;
        createIndexes();
    }
    showDatabaseCount();
}
