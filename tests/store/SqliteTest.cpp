/*
 * Tests the Database wrapper over SQLite. Bound parameters carry text with quotes and backslashes,
 * and blobs with NUL and high bytes, through unchanged. A failed statement returns its error code
 * and makes errorText available, and a row callback that returns nonzero stops exec with
 * SQLITE_ABORT. query accepts exactly one statement, and only one that reads. After the refused
 * statements, the last test checks that the table rows, schema, temp schema, user_version and
 * locking mode are unchanged and that no attached file was created.
 */
#include "store/Sqlite.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Sqlite, BoundValuesRoundTripQuotesBackslashesAndBytes)
{
    Database db;
    ASSERT_EQ(db.open(QString()), SQLITE_OK);  // private temporary database
    ASSERT_EQ(db.exec("CREATE TABLE t (a TEXT, b BLOB)"), SQLITE_OK);
    const QString text = QStringLiteral("say \"hi\" \\ it's");
    // The length is given because the literal holds a NUL byte, which would end a plain char
    // pointer string.
    const QByteArray bytes("a\0b\xff", 4);
    ASSERT_EQ(db.exec("INSERT INTO t VALUES(?,?)", {text, SqlValue::blob(bytes)}), SQLITE_OK);
    QString gotText;
    QByteArray gotBytes;
    ASSERT_EQ(db.exec("SELECT a,b FROM t", [&](const Row& r) {
                  gotText = QString::fromUtf8(r.bytes(0));
                  gotBytes = r.bytes(1);
                  return 0;
              }),
              SQLITE_OK);
    EXPECT_EQ(gotText, text);
    EXPECT_EQ(gotBytes, bytes);
}

TEST(Sqlite, ErrorsCarryCodeAndText)
{
    Database db;
    ASSERT_EQ(db.open(QString()), SQLITE_OK);
    EXPECT_EQ(db.exec("SELECT nope FROM missing"), SQLITE_ERROR);
    EXPECT_TRUE(db.errorText().contains("missing"));
    int calls = 0;
    db.exec("CREATE TABLE n (x)");
    db.exec("INSERT INTO n VALUES(1);INSERT INTO n VALUES(2)");
    // The callback returns 1 on the first of two rows, so exec stops there with SQLITE_ABORT after
    // exactly one call.
    EXPECT_EQ(db.exec("SELECT x FROM n", [&](const Row&) { return ++calls == 1 ? 1 : 0; }), SQLITE_ABORT);
    EXPECT_EQ(calls, 1);
}

TEST(Sqlite, QueryRunsOneStatementThatOnlyReads)
{
    // A file database is used, so that ATTACH, the locking mode and the dbstat table refer to a
    // real file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Database db;
    ASSERT_EQ(db.open(dir.filePath("a.db")), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"), SQLITE_OK);
    auto rows = [&](const QString& sql, int* rc) {
        QStringList out;
        *rc = db.query(sql, [&](const Row& r) {
            out << QString::fromUtf8(r.bytes(0));
            return 0;
        });
        return out;
    };

    struct Accepted {
        const char* sql;
        QStringList want;
    };
    // Leading spaces, trailing semicolons and comments, and an empty statement before the real one
    // are all allowed. Empty SQL returns no rows and SQLITE_OK.
    const Accepted accepted[] = {
        {"SELECT a FROM t ORDER BY a", {"1", "2"}},
        {"  SELECT a FROM t WHERE a=2; -- the end\n", {"2"}},
        {"WITH x AS (SELECT a FROM t) SELECT a FROM x WHERE a=1; /* c */ ;", {"1"}},
        {"; SELECT a FROM t WHERE a=1", {"1"}},
        {"", {}},
        // Table-valued functions: the connection's first use of each declares its table internally.
        {"SELECT a FROM t WHERE a IN (SELECT value FROM json_each('[2,5,11]'))", {"2"}},
        {"SELECT key FROM json_tree('{\"k\":[1]}') WHERE type='array'", {"k"}},
        {"SELECT name FROM pragma_table_info('t')", {"a"}},
        {"SELECT name FROM dbstat WHERE name='t'", {"t"}},
        {"SELECT value FROM json_each('[7]')", {"7"}},
    };
    for (const Accepted& k : accepted) {
        int rc = -1;
        EXPECT_EQ(rows(k.sql, &rc), k.want) << k.sql;
        EXPECT_EQ(rc, SQLITE_OK) << k.sql << " " << db.errorText().toStdString();
    }

    // Refused before anything runs: a second statement, whatever it is, and every statement that would
    // change the database file, its schema, the transaction or the connection.
    const QString attached = dir.filePath("other.db");
    const QString refused[] = {
        "SELECT a FROM t; DELETE FROM t",
        "SELECT a FROM t; SELECT a FROM t",
        "SELECT a FROM t; nonsense",
        "DELETE FROM t",
        "UPDATE t SET a=3",
        "INSERT INTO t VALUES(3) RETURNING a",
        "INSERT INTO t SELECT value FROM json_each('[8,9]') RETURNING a",
        "DELETE FROM t WHERE a IN (SELECT value FROM json_each('[1]')) RETURNING a",
        "UPDATE sqlite_master SET sql='' RETURNING name",
        "PRAGMA table_info(t)",
        "DROP TABLE t",
        "CREATE TABLE u (a)",
        "CREATE TEMP VIEW v AS SELECT 1",
        "BEGIN",
        "SAVEPOINT s",
        "ATTACH '" + attached + "' AS o",
        "PRAGMA user_version=7",
        "PRAGMA locking_mode=EXCLUSIVE",
        "PRAGMA optimize",
        "PRAGMA query_only=1",
        "REINDEX",
        "ANALYZE",
        "VACUUM",
    };
    for (const QString& sql : refused) {
        int rc = SQLITE_OK;
        // A refused statement delivers no rows, and returns a failing code with error text.
        EXPECT_EQ(rows(sql, &rc), QStringList()) << sql.toStdString();
        EXPECT_NE(rc, SQLITE_OK) << sql.toStdString();
        EXPECT_FALSE(db.errorText().isEmpty()) << sql.toStdString();
        // Autocommit is still on, so neither BEGIN nor SAVEPOINT left a transaction open.
        EXPECT_TRUE(sqlite3_get_autocommit(db.handle())) << sql.toStdString();
    }
    QStringList left;
    db.exec("SELECT a FROM t ORDER BY a", [&](const Row& r) {
        left << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_EQ(left, QStringList({"1", "2"}));
    QStringList state;
    db.exec("SELECT (SELECT group_concat(name) FROM sqlite_master), (SELECT count(*) FROM sqlite_temp_master)",
            [&](const Row& r) {
                state << QString::fromUtf8(r.bytes(0)) << QString::fromUtf8(r.bytes(1));
                return 0;
            });
    db.exec("PRAGMA user_version", [&](const Row& r) {
        state << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    db.exec("PRAGMA locking_mode", [&](const Row& r) {
        state << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    // The only table is t, there are no temp objects, user_version is still 0 and the locking mode
    // is still normal.
    EXPECT_EQ(state, QStringList({"t", "0", "0", "normal"}));
    // ATTACH never ran, so its file was not created.
    EXPECT_FALSE(QFile::exists(attached));
}
