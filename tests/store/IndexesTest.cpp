/*
 * Tests how the controller builds the six email indexes, how it reports index failures and
 * read-only archives, how it copies its index states into the settings check boxes, and how it
 * compacts the archive after asking for confirmation. TitleRecorder watches the progress panel's
 * title changes, so a test can see which steps were announced. emailIndexes and singleValue read
 * the archive back through the controller's own connection. Fixture opens a complete archive at
 * home/archive.db, with or without indexes. Most tests then run one command and check the alerts
 * PlatformDouble collected, the file and the panel.
 */
#include "MainLoopWatch.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QCheckBox>
#include <QDir>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Records every title the progress panel is given.
class TitleRecorder : public QObject {
public:
    // The filter is installed on construction, so titles set earlier are not seen; each test
    // creates the recorder just before the call it observes.
    explicit TitleRecorder(QWidget* panel) : panel_(panel) { panel->installEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false lets the panel handle every event as usual; only title changes on the
        // watched panel are recorded.
        if (watched == panel_ && event->type() == QEvent::WindowTitleChange) titles << panel_->windowTitle();
        return false;
    }

private:
    QWidget* panel_;
};

// Listed in the order the titles are expected: one per field index, with the composite index last.
const QStringList indexTitles = {
    "Indexing Date field...",    "Indexing From field...",            "Indexing To field...",
    "Indexing Subject field...", "Indexing Attachment Name field...", "Creating composite index...",
};

// Sorted by name, as emailIndexes returns them, and each entry lists the indexed columns in key
// order.
const QStringList sixIndexes = {
    "attachNameIndex(attachNames)", "coverindex(from_fld,to_fld,date_fld,id)", "dateIndex(date_fld)",
    "fromIndex(from_fld)",          "subjIndex(subj_fld)",                      "toIndex(to_fld)",
};

// "name(col,col)" for every index on email, sorted by name.
QStringList emailIndexes(Database& db)
{
    QStringList names, out;
    // All index names are gathered before any column query runs, so no statement is started from
    // inside another statement's row callback.
    db.exec("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='email' ORDER BY name",
            [&](const Row& r) {
                names << QString::fromUtf8(r.bytes(0));
                return 0;
            });
    for (const QString& n : names) {
        QStringList cols;
        // Ordering by seqno lists the columns as the index keys them, so coverindex gives
        // from_fld,to_fld,date_fld,id.
        db.exec("SELECT name FROM pragma_index_info(?) ORDER BY seqno",
                [&](const Row& r) {
                    cols << QString::fromUtf8(r.bytes(0));
                    return 0;
                },
                {n});
        out << n + '(' + cols.join(',') + ')';
    }
    return out;
}

QString singleValue(Database& db, const QString& sql)
{
    QString v;
    // Each row overwrites v, so the result is the first column of the last row, or an empty string
    // when there are no rows.
    db.exec(sql, [&](const Row& r) {
        v = QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return v;
}

// A controller with a complete archive at home/archive.db; the index set is left to the test.
struct Fixture {
    PlatformDouble p;
    TestHome home;
    VelloranController c{p, {"velloran"}};
    QString path = home.file("archive.db");

    explicit Fixture(bool buildIndexesOnOpen)
    {
        c.settingsUi->dbPath->setText(path);
        // A nonzero indexesCreated makes openDatabase skip the indexes: tests using Fixture(false)
        // find no index on email afterwards.
        c.indexesCreated = buildIndexesOnOpen ? 0 : 1;
        c.openDatabase();
    }
};

}  // namespace

TEST(Indexes, FirstOpenBuildsTheSetAndRebuildingChangesNothing)
{
    PlatformDouble p;
    TestHome home;
    VelloranController c(p, {"velloran"});
    const QString path = home.file("archive.db");
    c.settingsUi->dbPath->setText(path);
    // Created before openDatabase so the titles of the first build are caught.
    TitleRecorder recorder(c.ProgressPanel);

    c.openDatabase();

    EXPECT_EQ(recorder.titles, indexTitles);
    EXPECT_EQ(emailIndexes(c.archiveDb), sixIndexes);
    EXPECT_FALSE(c.ProgressPanel->isVisible());
    const QByteArray before = fileBytes(path);
    recorder.titles.clear();

    c.createIndexes();

    EXPECT_EQ(recorder.titles, indexTitles);
    // Identical bytes after createIndexes show that the existing indexes are neither dropped nor
    // rebuilt, even though each step's title is shown again.
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_TRUE(p.alerts.isEmpty());
}

TEST(Indexes, NoFileAtThePathShowsNothing)
{
    Fixture f(false);
    const QString missing = f.home.file("gone.db");
    f.c.settingsUi->dbPath->setText(missing);
    TitleRecorder recorder(f.c.ProgressPanel);

    // The path now names no file. createIndexes shows nothing, raises no alert and does not create
    // the file, and the archive already open on archiveDb still has no index.
    f.c.createIndexes();

    EXPECT_TRUE(recorder.titles.isEmpty());
    EXPECT_TRUE(f.p.alerts.isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(emailIndexes(f.c.archiveDb).isEmpty());
}

TEST(Indexes, EveryIndexFailureIsReportedAndIndexingNeverSaysDoneAfterOne)
{
    // A table with an index's name makes that CREATE INDEX fail. subjIndex and toIndex are never
    // blocked in this test.
    const char* blockers[] = {"dateIndex", "fromIndex", "attachNameIndex", "coverindex"};  // a table of that name
    for (const char* blocker : blockers) {
        SCOPED_TRACE(blocker);
        // Both entry points are checked, doIndexes and createIndexes. Each run gets a new fixture,
        // so no index is carried over from the previous run.
        for (const bool command : {false, true}) {
            Fixture f(false);
            ASSERT_EQ(f.c.archiveDb.exec(QStringLiteral("CREATE TABLE %1 (a)").arg(blocker)), SQLITE_OK);
            TitleRecorder recorder(f.c.ProgressPanel);

            if (command) f.c.doIndexes();
            else f.c.createIndexes();

            // The others are built all the same.
            EXPECT_EQ(recorder.titles, indexTitles);
            QStringList wantIndexes;
            // The expected set is the six minus the one whose name matches the blocker, so for
            // fromIndex the other five remain.
            for (const QString& index : sixIndexes)
                if (!index.startsWith(QString(blocker) + '(')) wantIndexes << index;
            EXPECT_EQ(emailIndexes(f.c.archiveDb), wantIndexes);
            // Exactly one alert, the SQL error, so the "Done indexing" alert that doIndexes
            // otherwise shows never follows a failure.
            ASSERT_EQ(f.p.alertTitles(), QStringList{"SQL Error"});
            EXPECT_EQ(f.p.alerts[0].text, QStringLiteral("SQL Error: 1 there is already a table named %1").arg(blocker));
            EXPECT_EQ(f.p.alerts[0].style, AlertStyle::Critical);
            EXPECT_EQ(f.p.alerts[0].buttons, QStringList{"OK"});
        }
    }
}

TEST(Indexes, ApplyingChoicesBuildsAllSixEvenWithEveryBoxCleared)
{
    Fixture f(false);
    ASSERT_TRUE(emailIndexes(f.c.archiveDb).isEmpty());
    // Clears every box whose object name starts with "index" and ends with "Check".
    for (QCheckBox* box : f.c.settingsPanel->findChildren<QCheckBox*>(QRegularExpression("^index.*Check$")))
        box->setChecked(false);

    f.c.doIndexes();

    EXPECT_EQ(emailIndexes(f.c.archiveDb), sixIndexes);
    ASSERT_EQ(f.p.alerts.size(), 1);
    EXPECT_EQ(f.p.alerts[0].title, "Done indexing");
    EXPECT_EQ(f.p.alerts[0].text, "The fields you selected, or de-selected, have been indexed, or de-indexed.");
    EXPECT_EQ(f.p.alerts[0].style, AlertStyle::Informational);
    EXPECT_EQ(f.p.alerts[0].buttons, QStringList{"OK"});
}

TEST(Indexes, IndexingCommandShowsTheSettingsUnlessReadOnly)
{
    for (const int readOnly : {0, 1}) {
        SCOPED_TRACE(readOnly);
        PlatformDouble p;
        TestHome home;
        VelloranController c(p, {"velloran"});
        c.readOnlyDatabase = readOnly;
        // Each box starts opposite to its state, so a box that was copied visibly changes and a
        // box left alone visibly keeps its old value.
        const int states[] = {1, 0, 1, 1, 0, 0, 1, 0};
        int* fields[] = {&c.indexDateState,    &c.indexFromState,       &c.indexToState,
                         &c.indexSubjectState, &c.indexBodyState,       &c.indexAttachNameState,
                         &c.indexAttachConState, &c.indexHeadingsState};
        QCheckBox* boxes[] = {c.settingsUi->indexDateCheck,    c.settingsUi->indexFromCheck,
                              c.settingsUi->indexToCheck,      c.settingsUi->indexSubjectCheck,
                              c.settingsUi->indexBodyCheck,    c.settingsUi->indexAttachNameCheck,
                              c.settingsUi->indexAttachConCheck, c.settingsUi->indexHeadingsCheck};
        for (int i = 0; i < 8; ++i) {
            *fields[i] = states[i];
            boxes[i]->setChecked(!states[i]);
        }

        c.doIndexing();

        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(boxes[i]->isChecked(), readOnly ? !states[i] : bool(states[i])) << boxes[i]->objectName().toStdString();
        if (readOnly) {
            ASSERT_EQ(p.alerts.size(), 1);
            EXPECT_EQ(p.alerts[0].title, "Read-only database");
            EXPECT_EQ(p.alerts[0].text, "This is a read-only database.  Indexing is disabled.");
            EXPECT_EQ(p.alerts[0].style, AlertStyle::Informational);
            EXPECT_EQ(p.alerts[0].buttons, QStringList{"OK"});
        } else {
            EXPECT_TRUE(p.alerts.isEmpty());
        }
    }
}

namespace {

// Leaves free pages behind so that compaction has something to give back.
void addAndDeleteMessages(Database& db)
{
    // The 300 inserts run inside one transaction, so they commit together.
    ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
    const QString body(4000, 'x');
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(db.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                          "VALUES (?,?,?,?,?,?,?)",
                          {"a@x", "b@y", "s", "2024-01-02 03:04:05", "INBOX", "", body}),
                  SQLITE_OK);
    ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
    // Removing every row except id 1 frees the pages of 299 bodies of 4000 characters, about 1.2
    // million characters.
    ASSERT_EQ(db.exec("DELETE FROM email WHERE id > 1"), SQLITE_OK);
}

}  // namespace

TEST(Indexes, CompactionAfterConfirmationGivesBackFreePages)
{
    Fixture f(true);
    addAndDeleteMessages(f.c.archiveDb);
    ASSERT_NE(singleValue(f.c.archiveDb, "PRAGMA freelist_count"), "0");
    const qint64 sizeBefore = QFile(f.path).size();
    // Set to "17" and shown so the test can see compactDB reset it to "0" and hide it.
    f.c.progressUi->progressTextField->setText("17");
    f.c.progressUi->progressTextField->show();
    TitleRecorder recorder(f.c.ProgressPanel);

    // No answer is queued, and the test expects the compaction to run: the confirmation alert, one
    // panel title, the reset text field and a smaller file.
    f.c.compactDB();

    ASSERT_EQ(f.p.alerts.size(), 1);
    EXPECT_EQ(f.p.alerts[0].title, "Compact database");
    EXPECT_EQ(f.p.alerts[0].text,
              "The database file " + f.path +
                  " will be compacted in place, so it's a good idea to make a backup of your database file before "
                  "compacting.  Compacting may take awhile if you have a large database file and it will use a lot "
                  "of the CPU.");
    EXPECT_EQ(f.p.alerts[0].style, AlertStyle::Informational);
    EXPECT_EQ(f.p.alerts[0].buttons, (QStringList{"Compact", "Cancel"}));
    EXPECT_EQ(recorder.titles, QStringList{"Compacting database..."});
    EXPECT_EQ(f.c.progressUi->progressTextField->text(), "0");
    EXPECT_TRUE(f.c.progressUi->progressTextField->isHidden());
    EXPECT_FALSE(f.c.ProgressPanel->isVisible());
    EXPECT_EQ(singleValue(f.c.archiveDb, "PRAGMA freelist_count"), "0");  // still open, and compact
    EXPECT_LT(QFile(f.path).size(), sizeBefore);
    EXPECT_EQ(singleValue(f.c.archiveDb, "SELECT count(*) FROM email"), "1");
}

TEST(Indexes, CompactionCancelledLeavesTheFileUntouched)
{
    Fixture f(true);
    addAndDeleteMessages(f.c.archiveDb);
    const QByteArray before = fileBytes(f.path);
    f.c.progressUi->progressTextField->setText("17");
    f.c.progressUi->progressTextField->show();
    TitleRecorder recorder(f.c.ProgressPanel);
    // Index 1 of the buttons Compact and Cancel.
    f.p.alertAnswers.enqueue(1);  // "Cancel"

    f.c.compactDB();

    EXPECT_EQ(f.p.alertTitles(), QStringList{"Compact database"});
    // Cancelling leaves the file bytes, the panel title and the text field exactly as they were.
    EXPECT_EQ(fileBytes(f.path), before);
    EXPECT_TRUE(recorder.titles.isEmpty());
    EXPECT_EQ(f.c.progressUi->progressTextField->text(), "17");
    EXPECT_FALSE(f.c.progressUi->progressTextField->isHidden());
}

TEST(Indexes, CompactionStopsSilentlyAfterAFailedOpen)
{
    PlatformDouble p;
    TestHome home;
    VelloranController c(p, {"velloran"});
    // A plain text file at the path makes the open fail, and compactDB stops after the Open Failed
    // alert without asking for confirmation.
    c.settingsUi->dbPath->setText(home.write("notes.txt", "plain text\n"));

    c.compactDB();

    EXPECT_EQ(p.alertTitles(), QStringList{"Open Failed"});
    EXPECT_EQ(c.parseCancelled, 0);
}

TEST(Indexes, AFailedCompactionIsReported)
{
    Fixture f(true);
    Database other;  // holds a write lock, so the rewrite cannot start
    ASSERT_EQ(other.open(f.path), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once rather than at the first write.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    TitleRecorder recorder(f.c.ProgressPanel);

    f.c.compactDB();

    ASSERT_EQ(f.p.alertTitles(), QStringList({"Compact database", "SQL Error"}));
    // The engine's message follows "SQL Error: ", and the panel is hidden again after the failure.
    EXPECT_EQ(f.p.alerts[1].text, "SQL Error: database is locked");
    EXPECT_EQ(f.p.alerts[1].style, AlertStyle::Critical);
    EXPECT_EQ(f.p.alerts[1].buttons, QStringList{"OK"});
    EXPECT_EQ(recorder.titles, QStringList{"Compacting database..."});
    EXPECT_FALSE(f.c.ProgressPanel->isVisible());
    // Releases the lock. other was declared after f, so it is destroyed first anyway.
    other.exec("ROLLBACK");
}

TEST(Indexes, TheWindowAnswersWhileTheFileIsCompactedOnAThreadOfItsOwn)
{
    Fixture f(true);
    // Some tens of megabytes, two thirds of them deleted: copying the rest takes the engine a while.
    ASSERT_EQ(f.c.archiveDb.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<15000) "
                                 "INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                                 "SELECT 'a@x','b@y','s' || i,'2024-01-02 03:04:05','INBOX','',"
                                 "printf('%.3000c', 'b') || i FROM n"),
              SQLITE_OK)
        << f.c.archiveDb.errorText().toStdString();
    ASSERT_EQ(f.c.archiveDb.exec("DELETE FROM email WHERE id % 3 <> 0"), SQLITE_OK);
    // The row count is taken before compaction so it can be compared afterwards.
    const QString count = singleValue(f.c.archiveDb, "SELECT count(*) FROM email");
    // A short draw interval lets the panel's line change several times during the rewrite, which
    // the check on lines.size() needs.
    f.c.progressDrawIntervalMs = 10;
    f.c.storePanel->show();
    StatementTrace trace;
    MainLoopTicks loop;
    int ticksWhileCompacting = 0;
    QStringList lines;  // the panel's line each time it changed
    QStringList refusals;
    // Runs on each main loop turn during compactDB; the tick argument is not used.
    loop.onTick = [&](int) {
        const QString line = f.c.progressUi->parseFileTextField->isVisible()
                                 ? f.c.progressUi->parseFileTextField->text()
                                 : QString();
        // A line is recorded only when it differs from the last one, so lines holds each step text
        // once, in order.
        if (f.c.ProgressPanel->isVisible() && !line.isEmpty() && (lines.isEmpty() || lines.last() != line))
            lines << line;
        // Ticks outside the vacuum only record lines.
        if (!trace.running("vacuum")) return;
        if (++ticksWhileCompacting == 1) {
            // A command sent meanwhile (a screen reader's press on Browse) waits its turn.
            const qsizetype before = f.p.alerts.size();
            // Browse is pressed once, on the first tick while the vacuum runs. Any alerts it adds
            // are collected as refusals, and exactly one "Busy" is expected.
            f.c.storeUi->browseButton->click();
            for (qsizetype i = before; i < f.p.alerts.size(); ++i) refusals << f.p.alerts[i].title;
        }
    };

    f.c.compactDB();

    const auto vacuums = trace.startedWith("vacuum");
    ASSERT_FALSE(vacuums.empty());
    // The vacuum was started away from the main thread, which is how the loop kept ticking during
    // it.
    EXPECT_FALSE(vacuums.front().onMainThread);
    // The main loop answered while the file was rewritten, and the panel said which step it was at.
    EXPECT_GT(ticksWhileCompacting, 0);
    EXPECT_EQ(refusals, QStringList{"Busy"});
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith("Step 1 of 2: copying the messages")) << lines.first().toStdString();
    EXPECT_GT(lines.size(), 1) << lines.join(" | ").toStdString();
    // RecordProperty writes the longest gap into the test report for inspection; nothing asserts
    // on it.
    RecordProperty("longest_main_loop_gap_ms", int(loop.longestGapMs()));
    // Compacted, and the archive's connection is open again.
    EXPECT_EQ(f.p.alertTitles(), QStringList({"Compact database", "Busy"}));
    EXPECT_FALSE(f.c.ProgressPanel->isVisible());
    EXPECT_EQ(singleValue(f.c.archiveDb, "PRAGMA freelist_count"), "0");
    // Compaction kept every remaining row, and the file passes integrity_check.
    EXPECT_EQ(singleValue(f.c.archiveDb, "SELECT count(*) FROM email"), count);
    EXPECT_EQ(singleValue(f.c.archiveDb, "PRAGMA integrity_check"), "ok");
}

TEST(Indexes, AnArchiveThatCannotBeOpenedAgainAfterCompactionIsReported)
{
    Fixture f(true);
    addAndDeleteMessages(f.c.archiveDb);
    MainLoopTicks loop;
    // Once the panel shows, the path comes to name what cannot be opened (a folder): the file is compacted where
    // it was, and cannot be opened again afterwards.
    const QString folder = f.home.file("a folder");
    QDir().mkpath(folder);
    loop.onTick = [&](int) {
        // The path is changed on every tick while the panel shows. Compaction still rewrites
        // f.path, and only the reopen afterwards reads the folder path and fails.
        if (f.c.ProgressPanel->isVisible()) f.c.settingsUi->dbPath->setText(folder);
    };

    f.c.compactDB();

    EXPECT_EQ(f.p.alertTitles(), QStringList({"Compact database", "Open Failed"}));
    EXPECT_EQ(f.c.parseCancelled, 0);
    EXPECT_FALSE(f.c.ProgressPanel->isVisible());
    Database check;
    // A separate connection checks the file at f.path, since the controller's archive could not be
    // reopened.
    ASSERT_EQ(check.open(f.path), SQLITE_OK);
    EXPECT_EQ(singleValue(check, "PRAGMA freelist_count"), "0");  // compacted all the same
}

TEST(Indexes, IndexingAReadOnlyArchiveIsRefusedAndNeverSaysDone)
{
    PlatformDouble p;
    TestHome home;
    const QString path = home.file("readonly.db");
    {
        // An archive whose composite index is missing.
        VelloranController maker(p, {"velloran"});
        maker.settingsUi->dbPath->setText(path);
        maker.openDatabase();
        // Dropping coverindex leaves an index that doIndexes would have to create, so the refusal
        // is tested with real work pending.
        ASSERT_EQ(maker.archiveDb.exec("DROP INDEX coverindex"), SQLITE_OK);
    }
    // Read permission only, for owner, group and others.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    VelloranController c(p, {"velloran"});
    c.settingsUi->dbPath->setText(path);
    // With indexesCreated set to 1, openDatabase does not try to build the missing index on the
    // read-only file.
    c.indexesCreated = 1;
    WithoutPermissionOverride readOnly;
    c.openDatabase();  // a complete file opens without a word
    ASSERT_TRUE(p.alerts.isEmpty());

    // doIndexes refuses with one Informational alert and no "Done indexing" alert after it.
    c.doIndexes();

    ASSERT_EQ(p.alertTitles(), QStringList{"Read-only database"});
    EXPECT_EQ(p.alerts[0].text, "This is a read-only database.  Indexing is disabled.");
    EXPECT_EQ(p.alerts[0].style, AlertStyle::Informational);
}
