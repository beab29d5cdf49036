#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "shell/VelloranController.h"
#include "store/ArchiveFile.h"

#include "ui_settingsPanel.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// NULL is written as the word NULL, so a column with no default reads differently from one whose
// default is ''.
QString textOrNull(const Row& r, int i) { return r.isNull(i) ? QStringLiteral("NULL") : QString::fromUtf8(r.bytes(i)); }

// One "name type notnull default pk" line per column, in table order.
QStringList columns(Database& db, const QString& table)
{
    QStringList out;
    db.exec("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid",
            [&](const Row& r) {
                QStringList fields;
                for (int i = 0; i < r.count; ++i) fields << textOrNull(r, i);
                out << fields.join(' ');
                return 0;
            },
            {table});
    return out;
}

QStringList columnNames(Database& db, const QString& table)
{
    QStringList out;
    // Keeps only the first word of each line, for checks on column names and order but not types.
    for (const QString& c : columns(db, table)) out << c.section(' ', 0, 0);
    return out;
}

QStringList tableNames(Database& db)
{
    QStringList out;
    // Sorted by name, which is why the expected table list is kept in alphabetical order.
    db.exec("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", [&](const Row& r) {
        out << textOrNull(r, 0);
        return 0;
    });
    return out;
}

// "name table(col,col)" for every index, sorted by name.
QStringList indexNames(Database& db)
{
    QStringList names, out;
    db.exec("SELECT name, tbl_name FROM sqlite_master WHERE type='index' ORDER BY name", [&](const Row& r) {
        names << textOrNull(r, 0) + ' ' + textOrNull(r, 1);
        return 0;
    });
    for (const QString& n : names) {
        QStringList cols;
        db.exec("SELECT name FROM pragma_index_info(?) ORDER BY seqno",
                [&](const Row& r) {
                    cols << textOrNull(r, 0);
                    return 0;
                },
                {n.section(' ', 0, 0)});
        out << n + '(' + cols.join(',') + ')';
    }
    return out;
}

// Answers the first column of the last row returned, or an empty string when no row comes back.
QString singleValue(Database& db, const QString& sql, const SqlParams& params = {})
{
    QString v;
    db.exec(
        sql,
        [&](const Row& r) {
            v = textOrNull(r, 0);
            return 0;
        },
        params);
    return v;
}

// Expected email columns in table order. Every column is NOT NULL, and only the last four carry
// defaults.
const QStringList emailColumns = {
    "id INTEGER 1 NULL 1",
    "from_fld VARCHAR(256) 1 NULL 0",
    "to_fld VARCHAR(256) 1 NULL 0",
    "subj_fld VARCHAR(256) 1 NULL 0",
    "date_fld datetime 1 NULL 0",
    "mailbox VARCHAR(255) 1 NULL 0",
    "mailto VARCHAR(127) 1 NULL 0",
    "body_fld mediumtext 1 NULL 0",
    "numAttach INTEGER 1 0 0",
    "attachNames mediumtext 1 '' 0",
    "attachText mediumtext 1 '' 0",
    "headings MEDIUMTEXT 1 '' 0",
};

// Every settings column may be NULL and has a default, so a row inserted with only two values
// still reads back complete in the upgrade test.
const QStringList settingsColumns = {
    "attachState INT 0 1 0",
    "htmlState INT 0 1 0",
    "origState INT 0 1 0",
    "trashState INT 0 0 0",
    "allmbState INT 0 0 0",
    "largeAttachState INT 0 0 0",
    "attachSize VARCHAR(16) 0 '1.6' 0",
    "updatesState INT 0 1 0",
    "backupPath VARCHAR(127) 0 '' 0",
    "browseNameString VARCHAR(127) 0 '' 0",
    "indexDateState INT 0 1 0",
    "indexFromState INT 0 0 0",
    "indexToState INT 0 0 0",
    "indexSubjectState INT 0 0 0",
    "indexBodyState INT 0 0 0",
    "indexAttachNameState INT 0 0 0",
    "indexAttachConState INT 0 0 0",
    "mailboxesState INT 0 0 0",
    "postbox INT 0 0 0",
    "importFolderState INT 0 0 0",
    "importFolderPath VARCHAR(127) 0 '' 0",
    "skipDupsState INT 0 0 0",
    "indexHeadingsState INT 0 0 0",
    "deleteFolderState INT 0 0 0",
    "limitSearchState INT 0 1 0",
    "limitSearchSize VARCHAR(16) 0 '1000' 0",
    "junkState INT 0 0 0",
    "appearanceState INT 0 0 0",
};

// Alphabetical, to match tableNames.
const QStringList allTables = {"accounts", "attachments", "categories", "email",
                               "mailboxes", "origemail", "settings", "tags"};

// The index set the first open of the process builds, sorted by name as indexNames gives it. All
// but idIndex are on email.
const QStringList fullIndexSet = {
    "attachNameIndex email(attachNames)",      "coverindex email(from_fld,to_fld,date_fld,id)",
    "dateIndex email(date_fld)",               "fromIndex email(from_fld)",
    "idIndex attachments(id)",                 "subjIndex email(subj_fld)",
    "toIndex email(to_fld)",
};

// An ASSERT failure here only leaves this helper; GoogleTest records it and the calling test
// carries on.
void makeFile(const QString& path, const QString& sql)
{
    Database db;
    ASSERT_EQ(db.open(path), SQLITE_OK);
    ASSERT_EQ(db.exec(sql), SQLITE_OK) << db.errorText().toStdString();
}

}  // namespace

TEST(ArchiveDatabase, MissingFileGetsTheWholeSchema)
{
    PlatformDouble p;
    TestHome home;
    VelloranController c(p, {"velloran"});
    const QString path = home.file("archive.db");
    c.settingsUi->dbPath->setText(path);

    c.openDatabase();

    EXPECT_TRUE(p.alerts.isEmpty());
    EXPECT_EQ(c.parseCancelled, 0);
    EXPECT_EQ(c.readOnlyDatabase, 0);
    // indexesCreated becomes 1 once the fixed index set is built for this process.
    EXPECT_EQ(c.indexesCreated, 1);
    // The tooltip shows the path of the archive in use.
    EXPECT_EQ(c.settingsUi->dbPath->toolTip(), path);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(singleValue(c.archiveDb, "PRAGMA cache_size"), "100000");
    EXPECT_EQ(singleValue(c.archiveDb, "PRAGMA synchronous"), "1");  // NORMAL

    Database db;
    ASSERT_EQ(db.open(path), SQLITE_OK);
    EXPECT_EQ(tableNames(db), allTables);
    EXPECT_EQ(columns(db, "email"), emailColumns);
    EXPECT_EQ(columns(db, "settings"), settingsColumns);
    const std::pair<const char*, QStringList> others[] = {
        {"attachments",
         {"id INT 1 NULL 0", "type_fld VARCHAR(127) 1 NULL 0", "filename_fld VARCHAR(127) 1 NULL 0",
          "encode_fld INT 0 0 0", "attach_fld BLOB 1 NULL 0"}},
        {"origemail", {"id INTEGER 0 NULL 1", "orig_fld BLOB 1 NULL 0"}},
        {"tags",
         {"id INTEGER 0 NULL 1", "cat_fld VARCHAR(127) 1 NULL 0", "key_fld VARCHAR(127) 1 NULL 0",
          "priority_fld INT 0 0 0", "notes_fld BLOB 1 NULL 0"}},
        {"accounts", {"account VARCHAR(127) 0 NULL 0"}},
        {"mailboxes", {"mailbox VARCHAR(255) 0 NULL 0"}},
        {"categories", {"category VARCHAR(127) 0 NULL 0"}},
    };
    for (const auto& [table, want] : others) EXPECT_EQ(columns(db, table), want) << table;
    // The settings table starts empty.
    EXPECT_EQ(singleValue(db, "SELECT count(*) FROM settings"), "0");
    // The first open of the process also builds the fixed set on email.
    EXPECT_EQ(indexNames(db), fullIndexSet);
}

TEST(ArchiveDatabase, ReopeningChangesNothingAndSwitchesFiles)
{
    PlatformDouble p;
    TestHome home;
    const QString path = home.file("archive.db");
    VelloranController c(p, {"velloran"});
    c.settingsUi->dbPath->setText(path);
    c.openDatabase();
    ASSERT_EQ(c.archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                               "VALUES (?,?,?,?,?,?,?)",
                               {"a@x", "b@y", "s", "2024-01-02 03:04:05", "INBOX", "", "body"}),
              SQLITE_OK);
    // The byte comparison below shows that neither the second open by this controller nor the open
    // by another controller wrote anything.
    const QByteArray before = fileBytes(path);

    c.openDatabase();                            // same controller: the index set is not rebuilt
    VelloranController other(p, {"velloran"});  // a new process: it is
    other.settingsUi->dbPath->setText(path);
    other.openDatabase();

    EXPECT_TRUE(p.alerts.isEmpty());
    EXPECT_EQ(fileBytes(path), before);

    const QString second = home.file("second.db");
    c.settingsUi->dbPath->setText(second);
    c.openDatabase();
    EXPECT_EQ(singleValue(c.archiveDb, "SELECT count(*) FROM email"), "0");
    // The connection's main database is now the second file, which starts without rows.
    EXPECT_EQ(singleValue(c.archiveDb, "SELECT file FROM pragma_database_list WHERE name='main'"), second);
}

TEST(ArchiveDatabase, OlderFileIsBroughtUpToDateKeepingItsRows)
{
    PlatformDouble p;
    TestHome home;
    const QString path = home.file("old.db");
    // An old file: email lacks the attachment-name, attachment-text and headings columns, settings
    // has only its first seventeen columns, and there are no other tables.
    makeFile(path,
             "CREATE TABLE email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
             "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
             "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT NULL,"
             "numAttach INTEGER NOT NULL DEFAULT 0);"
             "INSERT INTO email VALUES (7,'a@x','b@y','old','2001-02-03 04:05:06','INBOX','','text',2);"
             "CREATE TABLE settings (attachState INT DEFAULT 1,htmlState INT DEFAULT 1,origState INT DEFAULT 1,"
             "trashState INT DEFAULT 0,allmbState INT DEFAULT 0,largeAttachState INT DEFAULT 0,"
             "attachSize VARCHAR(16) DEFAULT '1.6',updatesState INT DEFAULT 1,backupPath VARCHAR(127) DEFAULT '',"
             "browseNameString VARCHAR(127) DEFAULT '',indexDateState INT DEFAULT 1,indexFromState INT DEFAULT 0,"
             "indexToState INT DEFAULT 0,indexSubjectState INT DEFAULT 0,indexBodyState INT DEFAULT 0,"
             "indexAttachNameState INT DEFAULT 0,indexAttachConState INT DEFAULT 0);"
             "INSERT INTO settings (attachState, attachSize) VALUES (0, '2.5');");
    VelloranController c(p, {"velloran"});
    c.settingsUi->dbPath->setText(path);

    c.openDatabase();

    EXPECT_TRUE(p.alerts.isEmpty());
    EXPECT_EQ(c.parseCancelled, 0);
    Database db;
    ASSERT_EQ(db.open(path), SQLITE_OK);
    QStringList wantEmail, wantSettings;
    for (const QString& col : emailColumns) wantEmail << col.section(' ', 0, 0);
    for (const QString& col : settingsColumns) wantSettings << col.section(' ', 0, 0);
    // Added columns go after the old ones, so the full lists match in order.
    EXPECT_EQ(columnNames(db, "email"), wantEmail);
    EXPECT_EQ(columnNames(db, "settings"), wantSettings);
    EXPECT_EQ(tableNames(db), allTables);
    QStringList row;
    db.exec("SELECT id, subj_fld, numAttach, attachNames, attachText, headings FROM email", [&](const Row& r) {
        for (int i = 0; i < r.count; ++i) row << textOrNull(r, i);
        return 0;
    });
    // The old row keeps its values, and the added columns read back their '' defaults.
    EXPECT_EQ(row, (QStringList{"7", "old", "2", "", "", ""}));
    row.clear();
    db.exec("SELECT attachState, attachSize, mailboxesState, importFolderPath, limitSearchState, limitSearchSize "
            "FROM settings",
            [&](const Row& r) {
                for (int i = 0; i < r.count; ++i) row << textOrNull(r, i);
                return 0;
            });
    // The kept values 0 and 2.5 sit beside defaults filled into the added settings columns.
    EXPECT_EQ(row, (QStringList{"0", "2.5", "0", "", "1", "1000"}));
}

TEST(ArchiveDatabase, FailuresAlertAndStopAtTheirStep)
{
    struct Case {
        const char* name;
        std::function<QString(TestHome&, Database& holder)> setup;  // answers the path to open
        QString title;
        QString text;  // "%1" stands for the path
        bool tooltipSet;
        QString absentAfter;  // a table or index a later step would have made
    };
    // Each case makes a file that fails at a different step of the open. absentAfter names an
    // object a later step would have created, showing the open stopped there.
    const Case cases[] = {
        {"text file",
         [](TestHome& h, Database&) { return h.write("notes.txt", "Just some text, not a database at all.\n"); },
         "Open Failed", "%1 is not a Velloran archive.", false, ""},
        {"folder", [](TestHome& h, Database&) { QDir().mkpath(h.file("folder")); return h.file("folder"); },
         "Open Failed", "Unable to open database file %1", false, ""},
        {"missing folder", [](TestHome& h, Database&) { return h.file("nowhere/archive.db"); }, "Open Failed",
         "Unable to open database file %1", false, ""},
        {"locked by another connection",
         [](TestHome& h, Database& holder) {
             const QString path = h.file("locked.db");
             // holder lives through the whole iteration, so its transaction is still open when the
             // controller opens the file.
             holder.open(path);
             // No COMMIT follows, so the exclusive lock stays held.
             holder.exec("CREATE TABLE x (a); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1)");
             return path;
         },
         "Database Busy", "Another program is using the database %1.  Try again once it has finished.", true, ""},
        {"tags name taken by an index",
         [](TestHome& h, Database&) {
             const QString path = h.file("tags.db");
             // An index already named tags makes CREATE TABLE tags fail, and the settings table,
             // made after it, must be missing.
             makeFile(path, "CREATE TABLE accounts (account); CREATE INDEX tags ON accounts (account)");
             return path;
         },
         "SQL Error", "SQL Error: there is already an index named tags", true, "settings"},
        {"categories name taken by an index",
         [](TestHome& h, Database&) {
             const QString path = h.file("categories.db");
             // categories collides the same way, and idIndex, built after it, must be missing.
             makeFile(path, "CREATE TABLE accounts (account); CREATE INDEX categories ON accounts (account)");
             return path;
         },
         "SQL Error", "SQL Error: there is already an index named categories", true, "idIndex"},
        {"idIndex name taken by a table",
         [](TestHome& h, Database&) {
             const QString path = h.file("idindex.db");
             // A table named idIndex blocks that index, and fromIndex, from the fixed set built
             // later, must be missing.
             makeFile(path, "CREATE TABLE accounts (account); CREATE TABLE idIndex (a)");
             return path;
         },
         "SQL Error", "SQL Error: there is already a table named idIndex", true, "fromIndex"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PlatformDouble p;
        TestHome home;
        Database holder;
        const QString path = k.setup(home, holder);
        const QByteArray before = fileBytes(path);
        VelloranController c(p, {"velloran"});
        c.settingsUi->dbPath->setText(path);

        c.openDatabase();

        // Exactly one alert in every case, critical and with a single OK button.
        ASSERT_EQ(p.alerts.size(), 1);
        EXPECT_EQ(p.alerts[0].title, k.title);
        EXPECT_EQ(p.alerts[0].text, QString(k.text).replace("%1", path));
        EXPECT_EQ(p.alerts[0].style, AlertStyle::Critical);
        EXPECT_EQ(p.alerts[0].buttons, QStringList{"OK"});
        // parseCancelled 1 and indexesCreated 0 mark a failed open.
        EXPECT_EQ(c.parseCancelled, 1);
        EXPECT_EQ(c.indexesCreated, 0);
        // The tooltip is set only in the cases where the file itself opened and a later step
        // failed.
        EXPECT_EQ(c.settingsUi->dbPath->toolTip(), k.tooltipSet ? path : QString());
        if (k.title == "Open Failed") {
            // Files refused at the open are left byte for byte as they were.
            EXPECT_EQ(fileBytes(path), before);
        }
        if (!k.absentAfter.isEmpty()) {
            // The controller's connection is closed before a fresh one inspects the file.
            c.archiveDb.close();
            Database db;
            ASSERT_EQ(db.open(path), SQLITE_OK);
            EXPECT_EQ(singleValue(db, "SELECT count(*) FROM sqlite_master WHERE name=?", {k.absentAfter}), "0");
        }
    }
}

TEST(ArchiveDatabase, ReadOnlyFiles)
{
    // A file with the message tables but no settings table is flagged silently and left as it is; a complete
    // file opens as usual and is found read-only only when the settings are saved.
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "complete file" : "no settings table");
        PlatformDouble p;
        TestHome home;
        const QString path = home.file("readonly.db");
        {
            // maker builds the file and, for the incomplete case, drops the settings table, three
            // other tables and one index. Its scope ends before the permissions change.
            VelloranController maker(p, {"velloran"});
            maker.settingsUi->dbPath->setText(path);
            maker.openDatabase();
            if (!complete) {
                ASSERT_EQ(maker.archiveDb.exec("DROP TABLE settings; DROP TABLE accounts; DROP TABLE mailboxes;"
                                               "DROP TABLE categories; DROP INDEX fromIndex"),
                          SQLITE_OK);
            }
        }
        // Read-only for owner, group and others.
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray before = fileBytes(path);
        VelloranController c(p, {"velloran"});
        c.settingsUi->dbPath->setText(path);
        {
            WithoutPermissionOverride readOnly;
            QFile probe(path);
            // The probe confirms the permissions hold for this process before openDatabase is
            // tried; otherwise the file would open writable and the case would prove nothing.
            ASSERT_FALSE(probe.open(QIODevice::ReadWrite)) << "the file is still writable for this process";
            c.openDatabase();
        }

        EXPECT_TRUE(p.alerts.isEmpty());
        EXPECT_EQ(c.parseCancelled, 0);
        // readOnlyDatabase is set only when the missing settings table cannot be created.
        EXPECT_EQ(c.readOnlyDatabase, complete ? 0 : 1);
        // The later steps are skipped only when the settings table could not be made.
        EXPECT_EQ(c.indexesCreated, complete ? 1 : 0);
        // The cache size is set in a later step, so it shows whether those steps ran.
        EXPECT_EQ(singleValue(c.archiveDb, "PRAGMA cache_size") == "100000", complete);
        // In both cases the file is left unchanged.
        EXPECT_EQ(fileBytes(path), before);
    }
}

TEST(ArchiveDatabase, DateIndexFollowsTheSettingAndTurnsItOn)
{
    struct Case {
        const char* name;
        // fileHasDateIndex makes an email table that already has dateIndex. stateBefore and
        // indexesCreatedBefore preset the controller, and stateAfter and dateIndexAfter are what
        // the open should leave.
        bool fileHasDateIndex;
        int stateBefore;
        int indexesCreatedBefore;
        int stateAfter;
        bool dateIndexAfter;
    };
    const Case cases[] = {
        {"setting on creates it", false, 1, 1, 1, true},
        {"setting off leaves it out", false, 0, 1, 0, false},
        {"existing index turns the setting on", true, 0, 1, 1, true},
        // The first open builds it with the fixed set, after the setting was looked at.
        {"first open of the process", false, 0, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PlatformDouble p;
        TestHome home;
        const QString path = home.file("dates.db");
        if (k.fileHasDateIndex)
            makeFile(path, "CREATE TABLE email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
                           "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
                           "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT "
                           "NULL,numAttach INTEGER NOT NULL DEFAULT 0);"
                           "CREATE INDEX dateIndex ON email (date_fld)");
        VelloranController c(p, {"velloran"});
        c.settingsUi->dbPath->setText(path);
        // Set before opening, since the open reads the date setting.
        c.indexDateState = k.stateBefore;
        // indexesCreated 0 makes this open count as the first of the process.
        c.indexesCreated = k.indexesCreatedBefore;

        c.openDatabase();

        EXPECT_TRUE(p.alerts.isEmpty());
        EXPECT_EQ(c.indexDateState, k.stateAfter);
        EXPECT_EQ(indexNames(c.archiveDb).contains("dateIndex email(date_fld)"), k.dateIndexAfter);
    }
}

TEST(ArchiveDatabase, EmptyPathOpensAPrivateTemporaryDatabase)
{
    PlatformDouble p;
    TestHome home;
    VelloranController c(p, {"velloran"});
    c.settingsUi->dbPath->setText(QString());
    // A stale tooltip, which the open must clear.
    c.settingsUi->dbPath->setToolTip("previous.db");

    c.openDatabase();

    EXPECT_TRUE(p.alerts.isEmpty());
    EXPECT_EQ(c.parseCancelled, 0);
    EXPECT_EQ(c.settingsUi->dbPath->toolTip(), QString());
    // An empty file name for main is how SQLite reports a temporary database.
    EXPECT_EQ(singleValue(c.archiveDb, "SELECT file FROM pragma_database_list WHERE name='main'"), QString());
    EXPECT_EQ(tableNames(c.archiveDb), allTables);
    // The columns are the same as in a file.
    EXPECT_EQ(columns(c.archiveDb, "email"), emailColumns);
    // No file to index: the set is skipped, yet counted as done for this process.
    EXPECT_EQ(indexNames(c.archiveDb), QStringList{"idIndex attachments(id)"});
    EXPECT_EQ(c.indexesCreated, 1);
}

TEST(ArchiveDatabase, RefusedFileIsNeverWrittenAndTheOpenArchiveStays)
{
    const QString notAnArchive = "%1 is not a Velloran archive.";
    struct Case {
        const char* name;
        std::function<QString(TestHome&)> make;
        QString text;  // "%1" stands for the path
    };
    const Case cases[] = {
        {"text file", [](TestHome& h) { return h.write("notes.txt", "Shopping: bread, milk.\n"); }, notAnArchive},
        {"database of another program",
         [](TestHome& h) {
             const QString path = h.file("contacts.sqlite");
             makeFile(path, "CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('Ann')");
             return path;
         },
         notAnArchive},
        // Not even the attachment columns are added to it.
        {"archive of the format before 7.4.1",
         [](TestHome& h) {
             const QString path = h.file("ancient.db");
             makeFile(path, "CREATE TABLE email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
                            "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT "
                            "NULL,mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext "
                            "NOT NULL)");
             return path;
         },
         "This appears to be a pre-version 7.4.1 database format. The database format has been revised.  You can "
         "convert your old database files to the new format by selecting 'Convert Database to New Format' from the "
         "File menu."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PlatformDouble p;
        TestHome home;
        const QString foreign = k.make(home);
        const QByteArray before = fileBytes(foreign);
        VelloranController c(p, {"velloran"});
        const QString archive = home.file("archive.db");
        c.settingsUi->dbPath->setText(archive);
        // A good archive is opened first, so the checks can show it stays open after the refusal.
        c.openDatabase();
        ASSERT_TRUE(p.alerts.isEmpty());

        c.settingsUi->dbPath->setText(foreign);
        c.openDatabase();

        ASSERT_EQ(p.alerts.size(), 1);
        EXPECT_EQ(p.alerts[0].title, "Open Failed");
        EXPECT_EQ(p.alerts[0].text, QString(k.text).replace("%1", foreign));
        EXPECT_EQ(p.alerts[0].style, AlertStyle::Critical);
        EXPECT_EQ(p.alerts[0].buttons, QStringList{"OK"});
        // The refusal cancels the run but leaves readOnlyDatabase at 0.
        EXPECT_EQ(c.parseCancelled, 1);
        EXPECT_EQ(c.readOnlyDatabase, 0);
        // The refused file is not written.
        EXPECT_EQ(fileBytes(foreign), before);
        ASSERT_TRUE(c.archiveDb.isOpen());
        EXPECT_EQ(singleValue(c.archiveDb, "SELECT file FROM pragma_database_list WHERE name='main'"), archive);
    }
    // What may still become an archive: nothing, an empty file, an empty database, what is left of an archive.
    TestHome home;
    const QString emptyDb = home.file("empty.sqlite");
    // Setting user_version gives a database file with a header but no tables.
    makeFile(emptyDb, "PRAGMA user_version = 3");
    const QString settingsOnly = home.file("settings.db");
    makeFile(settingsOnly, "CREATE TABLE settings (attachState INT DEFAULT 1)");
    // archiveFileKind counts each of these as Usable, unlike the refused files above.
    for (const QString& path : {home.file("missing.db"), home.write("empty.db", ""), emptyDb, settingsOnly})
        EXPECT_EQ(archiveFileKind(path), ArchiveFileKind::Usable) << path.toStdString();
}

namespace {

// The default file layer with its sleep reported: the engine sleeps only while it waits for a lock.
struct SleepWatch {
    // The default file layer, captured before the copy is registered; every call of the copy is
    // forwarded to it.
    static inline sqlite3_vfs* base = nullptr;
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool slept = false;

    // Records the sleep under the lock and wakes the holder thread. It then sleeps for real
    // through the default layer, so the wait still takes time.
    static int sleep(sqlite3_vfs*, int microseconds)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            slept = true;
        }
        changed.notify_all();
        return base->xSleep(base, microseconds);
    }
};

}  // namespace

TEST(ArchiveDatabase, ConnectionWaitsForALockHeldBrieflyByAnotherConnection)
{
    TestHome home;
    const QString path = home.file("archive.db");
    makeFile(path, "CREATE TABLE email (id INTEGER PRIMARY KEY)");

    // The watched layer copies the default, with only its name and sleep replaced. It is
    // registered as the new default, so connections opened below use it.
    SleepWatch::base = sqlite3_vfs_find(nullptr);
    sqlite3_vfs watched = *SleepWatch::base;
    watched.zName = "sleepwatch";
    watched.xSleep = &SleepWatch::sleep;
    SleepWatch::slept = false;
    ASSERT_EQ(sqlite3_vfs_register(&watched, 1), SQLITE_OK);

    // Another connection (a backup tool, say) holds the write lock until this one has begun to wait.
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool released = false;
    std::thread holder([&] {
        Database other;
        other.open(path);
        // The exclusive transaction takes the write lock that the insert below must wait for.
        other.exec("BEGIN EXCLUSIVE");
        {
            std::lock_guard<std::mutex> g(m);
            holding = true;
        }
        cv.notify_all();
        {
            std::unique_lock<std::mutex> g(SleepWatch::lock);
            // The holder commits once the other connection has slept, or after the hang guard, so
            // the test cannot stall.
            SleepWatch::changed.wait_for(g, std::chrono::milliseconds(kHangGuardMs), [] { return SleepWatch::slept; });
        }
        other.exec("COMMIT");
        std::lock_guard<std::mutex> g(m);
        released = true;
    });
    {
        std::unique_lock<std::mutex> g(m);
        // The main thread goes on only once the lock is held, so its insert meets the lock.
        cv.wait(g, [&] { return holding; });
    }

    Database db;
    ASSERT_EQ(db.open(path), SQLITE_OK);
    // With no wait on a busy lock this fails at once with SQLITE_BUSY. With a wait, the connection
    // sleeps, the holder commits and the insert goes through.
    const int rc = db.exec("INSERT INTO email (id) VALUES (1)");
    if (rc != SQLITE_OK) {  // it did not wait: let the holder go
        {
            std::lock_guard<std::mutex> g(SleepWatch::lock);
            SleepWatch::slept = true;
        }
        SleepWatch::changed.notify_all();
    }
    holder.join();
    // The default layer is made the default again before the copy, a local object, is
    // unregistered.
    sqlite3_vfs_register(SleepWatch::base, 1);
    sqlite3_vfs_unregister(&watched);

    EXPECT_EQ(rc, SQLITE_OK) << db.errorText().toStdString();
    // released is set right after COMMIT, so the holder ran to its end.
    EXPECT_TRUE(released);
    EXPECT_EQ(singleValue(db, "SELECT count(*) FROM email"), "1");
}
