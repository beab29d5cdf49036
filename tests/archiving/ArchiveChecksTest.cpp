// When an archive last passed its quick check: kept per archive, and good for the day after it. What a
// connection remembers of a statement that found its file damaged.
#include "archiving/ArchiveChecks.h"
#include "store/Sqlite.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

TEST(ArchiveChecks, APassedCheckHoldsForADayAndOnlyForItsArchive)
{
    TestHome home;
    ArchiveChecks checks(home.file("Library/Application Support/Velloran/ArchiveChecks.txt"));
    const QDateTime now(QDate(2024, 7, 1), QTime(20, 45), Qt::UTC);
    EXPECT_FALSE(checks.lastPassed("/data/archive.db"));
    ASSERT_TRUE(checks.notePassed("/data/archive.db", now.addSecs(-3600)));
    ASSERT_TRUE(checks.notePassed("/data/other\tname.db", now.addDays(-3)));
    ASSERT_TRUE(checks.notePassed("/data/archive.db", now));  // replaces the earlier time
    EXPECT_EQ(checks.lastPassed("/data/archive.db"), now);
    EXPECT_EQ(checks.lastPassed("/data/other\tname.db"), now.addDays(-3));

    struct Case {
        std::optional<QDateTime> last;
        bool holds;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {now.addSecs(-60), true},
        {now.addSecs(-(24 * 3600 - 1)), true},
        {now.addSecs(-24 * 3600), false},
        {now.addSecs(3600), false},  // a clock set back proves nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveChecks::stillHolds(c.last, now), c.holds)
            << (c.last ? c.last->toString(Qt::ISODate).toStdString() : "none");
}

namespace {
// An archive file whose table t has its root page overwritten; answers the file's path.
QString archiveWithDamagedTable(const TestHome& home, const QString& name)
{
    const QString path = home.file(name);
    qint64 page = 0;
    {
        Database db;
        EXPECT_EQ(db.open(path), SQLITE_OK);
        EXPECT_EQ(db.exec("PRAGMA page_size=4096; CREATE TABLE ok (x); CREATE TABLE t (x); INSERT INTO t VALUES(1)"),
                  SQLITE_OK);
        db.exec("SELECT rootpage FROM sqlite_master WHERE name='t'", [&page](const Row& r) {
            page = QByteArray(r.text(0)).toLongLong();
            return 0;
        });
    }
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    EXPECT_TRUE(f.seek((page - 1) * 4096));
    f.write(QByteArray(4096, '\xee'));
    return path;
}
}  // namespace

// A statement that finds the file damaged is remembered by its connection, whichever way the statement ran, until
// another file is opened; a failure of another kind is not damage.
TEST(ArchiveDamage, AnyStatementThatFindsItIsRememberedUntilAnotherFileIsOpened)
{
    TestHome home;
    const QString damaged = archiveWithDamagedTable(home, "damaged.db");
    struct Case {
        const char* how;
        std::function<void(Database&)> run;
    };
    const Case cases[] = {
        {"exec", [](Database& db) { db.exec("SELECT * FROM t"); }},
        {"prepared", [](Database& db) { db.prepare("SELECT * FROM t").step(); }},
        {"kept", [](Database& db) { db.cached("SELECT count(*) FROM t")->step(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Database db;
        ASSERT_EQ(db.open(damaged), SQLITE_OK);
        EXPECT_NE(db.exec("SELECT * FROM nosuchtable"), SQLITE_OK);
        EXPECT_EQ(db.exec("SELECT * FROM ok"), SQLITE_OK);
        EXPECT_EQ(db.damageCode(), SQLITE_OK);
        c.run(db);
        EXPECT_EQ(db.damageCode(), SQLITE_CORRUPT);
        EXPECT_EQ(db.damageText(), "database disk image is malformed");
        EXPECT_EQ(db.exec("SELECT * FROM ok"), SQLITE_OK);
        ASSERT_EQ(db.open(damaged), SQLITE_OK);  // the same file again
        EXPECT_EQ(db.damageCode(), SQLITE_CORRUPT);
        ASSERT_EQ(db.open(home.file("other.db")), SQLITE_OK);
        EXPECT_EQ(db.damageCode(), SQLITE_OK);
    }

    // A file that is no database at all.
    const QString text = home.write("notes.db", QByteArray(8192, 'n'));
    Database db;
    ASSERT_EQ(db.open(text), SQLITE_OK);
    EXPECT_NE(db.exec("SELECT * FROM sqlite_master"), SQLITE_OK);
    EXPECT_EQ(db.damageCode(), SQLITE_NOTADB);
}
