// SQLite's page cache in the reserved region: pages come from it and go back to it, what SQLite moves between
// sizes keeps its bytes, and a file written and read through it is whole.
#include "store/PageMemory.h"
#include "store/Sqlite.h"

#include "TestHelpers.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PageMemory, CachedPagesComeFromTheRegionAndGoBackWhenTheConnectionCloses)
{
    TestHome home;
    {
        Database db;
        ASSERT_EQ(db.open(home.file("pages.db")), SQLITE_OK);  // the first open installs the region
        ASSERT_TRUE(page_memory::install());
        const std::size_t before = page_memory::use().inUse;
        db.exec("PRAGMA cache_size = 100000");
        ASSERT_EQ(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)"), SQLITE_OK);
        db.exec("BEGIN");
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(db.exec("INSERT INTO t (v) VALUES(?)", {SqlValue::blob(QByteArray(3000, char('a' + i % 26)))}),
                      SQLITE_OK);
        db.exec("COMMIT");
        EXPECT_GT(page_memory::use().inUse, before + 1000);  // about one page per row
    }
    const std::size_t afterClose = page_memory::use().inUse;
    if (afterClose == 0) {
        EXPECT_EQ(page_memory::use().carved, 0u);  // nothing in use: handed back
    }

    // Read back on a new connection: the freed slots serve it, and every row is as written.
    Database again;
    ASSERT_EQ(again.open(home.file("pages.db")), SQLITE_OK);
    again.exec("PRAGMA cache_size = 100000");
    const std::size_t carved = page_memory::use().carved;
    int rows = 0;
    ASSERT_EQ(again.exec("SELECT id, v FROM t ORDER BY id", [&](const Row& r) {
                  const int i = QByteArray(r.text(0)).toInt() - 1;
                  EXPECT_EQ(r.bytes(1), QByteArray(3000, char('a' + i % 26))) << i;
                  ++rows;
                  return 0;
              }),
              SQLITE_OK);
    EXPECT_EQ(rows, 2000);
    EXPECT_GT(page_memory::use().inUse, afterClose + 1000);
    EXPECT_LE(page_memory::use().carved, carved + 2100);  // one slot a page, no more
    EXPECT_EQ(integrityCheck(again), "ok");
}

TEST(PageMemory, BlocksKeepTheirBytesWhenSqliteMovesThemBetweenSizes)
{
    Database db;
    ASSERT_EQ(db.open(QString()), SQLITE_OK);
    ASSERT_TRUE(page_memory::install());
    const int page = 4096 + 100;
    auto* p = static_cast<char*>(sqlite3_malloc(page));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(sqlite3_msize(p), sqlite3_uint64(page));
    for (int i = 0; i < page; ++i) p[i] = char(i * 7);

    struct Case {
        const char* name;
        int size;
    };
    // Into a larger block, back to a slot, down to a small block, up to a slot again.
    const Case cases[] = {{"larger", 64 * 1024}, {"slot", page}, {"small", 100}, {"slot again", page}};
    int kept = page;
    for (const Case& c : cases) {
        p = static_cast<char*>(sqlite3_realloc(p, c.size));
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_GE(sqlite3_msize(p), sqlite3_uint64(c.size)) << c.name;
        kept = std::min(kept, c.size);
        for (int i = 0; i < kept; ++i) ASSERT_EQ(p[i], char(i * 7)) << c.name << " byte " << i;
    }
    sqlite3_free(p);

    // A freed slot is handed out again.
    void* a = sqlite3_malloc(page);
    const std::size_t inUse = page_memory::use().inUse;
    sqlite3_free(a);
    EXPECT_EQ(page_memory::use().inUse, inUse - 1);
    void* b = sqlite3_malloc(page);
    EXPECT_EQ(b, a);
    sqlite3_free(b);
}
