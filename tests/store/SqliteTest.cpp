#include "store/Sqlite.h"

#include <gtest/gtest.h>

TEST(Sqlite, BoundValuesRoundTripQuotesBackslashesAndBytes)
{
    Database db;
    ASSERT_EQ(db.open(QString()), SQLITE_OK);  // private temporary database
    ASSERT_EQ(db.exec("CREATE TABLE t (a TEXT, b BLOB)"), SQLITE_OK);
    const QString text = QStringLiteral("say \"hi\" \\ it's");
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
    EXPECT_EQ(db.exec("SELECT x FROM n", [&](const Row&) { return ++calls == 1 ? 1 : 0; }), SQLITE_ABORT);
    EXPECT_EQ(calls, 1);
}
