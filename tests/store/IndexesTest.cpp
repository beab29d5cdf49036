#include "PlatformDouble.h"
#include "TestHome.h"
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Records every title the progress panel is given.
class TitleRecorder : public QObject {
public:
    explicit TitleRecorder(QWidget* panel) : panel_(panel) { panel->installEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == panel_ && event->type() == QEvent::WindowTitleChange) titles << panel_->windowTitle();
        return false;
    }

private:
    QWidget* panel_;
};

const QStringList indexTitles = {
    "Indexing Date field...",    "Indexing From field...",            "Indexing To field...",
    "Indexing Subject field...", "Indexing Attachment Name field...", "Creating composite index...",
};

const QStringList sixIndexes = {
    "attachNameIndex(attachNames)", "coverindex(from_fld,to_fld,date_fld,id)", "dateIndex(date_fld)",
    "fromIndex(from_fld)",          "subjIndex(subj_fld)",                      "toIndex(to_fld)",
};

// "name(col,col)" for every index on email, sorted by name.
QStringList emailIndexes(Database& db)
{
    QStringList names, out;
    db.exec("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='email' ORDER BY name",
            [&](const Row& r) {
                names << QString::fromUtf8(r.bytes(0));
                return 0;
            });
    for (const QString& n : names) {
        QStringList cols;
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
    db.exec(sql, [&](const Row& r) {
        v = QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return v;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    TitleRecorder recorder(c.ProgressPanel);

    c.openDatabase();

    EXPECT_EQ(recorder.titles, indexTitles);
    EXPECT_EQ(emailIndexes(c.archiveDb), sixIndexes);
    EXPECT_FALSE(c.ProgressPanel->isVisible());
    const QByteArray before = fileBytes(path);
    recorder.titles.clear();

    c.createIndexes();

    EXPECT_EQ(recorder.titles, indexTitles);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_TRUE(p.alerts.isEmpty());
}

TEST(Indexes, NoFileAtThePathShowsNothing)
{
    Fixture f(false);
    const QString missing = f.home.file("gone.db");
    f.c.settingsUi->dbPath->setText(missing);
    TitleRecorder recorder(f.c.ProgressPanel);

    f.c.createIndexes();

    EXPECT_TRUE(recorder.titles.isEmpty());
    EXPECT_TRUE(f.p.alerts.isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(emailIndexes(f.c.archiveDb).isEmpty());
}

TEST(Indexes, OnlyACompositeIndexFailureIsReported)
{
    struct Case {
        const char* blocker;  // a table holding the name of one index
        bool alerted;
    };
    const Case cases[] = {{"fromIndex", false}, {"attachNameIndex", false}, {"coverindex", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.blocker);
        Fixture f(false);
        ASSERT_EQ(f.c.archiveDb.exec(QStringLiteral("CREATE TABLE %1 (a)").arg(k.blocker)), SQLITE_OK);
        TitleRecorder recorder(f.c.ProgressPanel);

        f.c.createIndexes();

        EXPECT_EQ(recorder.titles, indexTitles);
        QStringList wantIndexes;
        for (const QString& index : sixIndexes)
            if (!index.startsWith(QString(k.blocker) + '(')) wantIndexes << index;
        EXPECT_EQ(emailIndexes(f.c.archiveDb), wantIndexes);
        if (k.alerted) {
            ASSERT_EQ(f.p.alerts.size(), 1);
            EXPECT_EQ(f.p.alerts[0].title, "SQL Error");
            EXPECT_EQ(f.p.alerts[0].text, "SQL Error: 1 there is already a table named coverindex");
            EXPECT_EQ(f.p.alerts[0].style, AlertStyle::Critical);
            EXPECT_EQ(f.p.alerts[0].buttons, QStringList{"OK"});
        } else {
            EXPECT_TRUE(f.p.alerts.isEmpty());
        }
    }
}

TEST(Indexes, ApplyingChoicesBuildsAllSixEvenWithEveryBoxCleared)
{
    Fixture f(false);
    ASSERT_TRUE(emailIndexes(f.c.archiveDb).isEmpty());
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
    ASSERT_EQ(db.exec("BEGIN"), SQLITE_OK);
    const QString body(4000, 'x');
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(db.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                          "VALUES (?,?,?,?,?,?,?)",
                          {"a@x", "b@y", "s", "2024-01-02 03:04:05", "INBOX", "", body}),
                  SQLITE_OK);
    ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
    ASSERT_EQ(db.exec("DELETE FROM email WHERE id > 1"), SQLITE_OK);
}

}  // namespace

TEST(Indexes, CompactionAfterConfirmationGivesBackFreePages)
{
    Fixture f(true);
    addAndDeleteMessages(f.c.archiveDb);
    ASSERT_NE(singleValue(f.c.archiveDb, "PRAGMA freelist_count"), "0");
    const qint64 sizeBefore = QFile(f.path).size();
    f.c.progressUi->progressTextField->setText("17");
    f.c.progressUi->progressTextField->show();
    TitleRecorder recorder(f.c.ProgressPanel);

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
    f.p.alertAnswers.enqueue(1);  // "Cancel"

    f.c.compactDB();

    EXPECT_EQ(f.p.alertTitles(), QStringList{"Compact database"});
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
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    TitleRecorder recorder(f.c.ProgressPanel);

    f.c.compactDB();

    ASSERT_EQ(f.p.alertTitles(), QStringList({"Compact database", "SQL Error"}));
    EXPECT_EQ(f.p.alerts[1].text, "SQL Error: database is locked");
    EXPECT_EQ(f.p.alerts[1].style, AlertStyle::Critical);
    EXPECT_EQ(f.p.alerts[1].buttons, QStringList{"OK"});
    EXPECT_EQ(recorder.titles, QStringList{"Compacting database..."});
    EXPECT_FALSE(f.c.ProgressPanel->isVisible());
    other.exec("ROLLBACK");
}

TEST(Indexes, ThePanelIsDrawnWhileTheFileIsRewritten)
{
    Fixture f(true);
    addAndDeleteMessages(f.c.archiveDb);
    // Enough rows that copying them takes the engine many steps.
    ASSERT_EQ(f.c.archiveDb.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                                 "INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                                 "SELECT 'a@x','b@y','s' || i,'2024-01-02 03:04:05','INBOX','','body' FROM n"),
              SQLITE_OK)
        << f.c.archiveDb.errorText().toStdString();
    f.c.progressDrawIntervalMs = 0;
    // At every turn of the event loop, interrupt whatever the connection runs: only a turn taken while the
    // rewrite runs can stop it, and only one that lets the panel draw comes then.
    QObject turns;
    std::function<void()> interrupt = [&] {
        sqlite3_interrupt(f.c.archiveDb.handle());
        QMetaObject::invokeMethod(&turns, interrupt, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&turns, interrupt, Qt::QueuedConnection);

    f.c.compactDB();

    ASSERT_EQ(f.p.alertTitles(), QStringList({"Compact database", "SQL Error"}));
    EXPECT_EQ(f.p.alerts[1].text, "SQL Error: interrupted");
    EXPECT_FALSE(f.c.ProgressPanel->isVisible());
    EXPECT_NE(singleValue(f.c.archiveDb, "PRAGMA freelist_count"), "0");  // left as it was
}
