/*
 * Tests the Base64 encoder's alphabet, padding and line layout, the decoder's tolerance of stray
 * characters, and collectAttachmentRow, which turns each attachment row into one string per
 * selected column. Encoded results are run back through decodeBase64File by the decoded helper, so
 * the encoder and the decoder check each other. AttachmentFixture builds an attachments table in
 * its own Database. Its collect method clears the controller's attachmentList and attachmentCount
 * before each query, because the callback only adds to them.
 */
#include "store/RowCallbacks.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "shell/VelloranController.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// Bytes 0, 1, 2, ... 255, 0, ...: zero bytes and bytes above 127 included.
QByteArray byteRun(int n)
{
    // The loop writes every byte, so nothing from the uninitialized allocation is left in the
    // result.
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) b[i] = char(i & 0xFF);
    return b;
}

// decodeBase64File works on devices, so the text goes in through a read-only QBuffer and the
// result is whatever was written to the write-only one.
QByteArray decoded(const QByteArray& text)
{
    QBuffer in;
    in.setData(text);
    in.open(QIODevice::ReadOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    decodeBase64File(in, out);
    return out.data();
}

struct AttachmentFixture : ::testing::Test {
    PlatformDouble platform;
    TestHome home;
    // Members are built in declaration order, so platform already exists when the controller is
    // given it.
    VelloranController controller{platform, {"velloran"}};
    Database db;

    void SetUp() override
    {
        ASSERT_EQ(db.open(QString()), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TABLE attachments (id INTEGER, type_fld TEXT, filename_fld TEXT,"
                          " encode_fld INTEGER, attach_fld BLOB)"),
                  SQLITE_OK);
    }

    // Stores an attachment as the archive writer does: the byte count in encode_fld, the bytes as a blob.
    void addAttachment(int id, const SqlValue& type, const SqlValue& name, const QByteArray& content)
    {
        // The count stored is the content's size, so sixty.png gets 60, which collectAttachmentRow
        // later reports as the string "60".
        addRaw(id, type, name, int(content.size()), SqlValue::blob(content));
    }

    void addRaw(int id, const SqlValue& type, const SqlValue& name, const SqlValue& encode, const SqlValue& content)
    {
        ASSERT_EQ(db.exec("INSERT INTO attachments VALUES(?,?,?,?,?)", {id, type, name, encode, content}),
                  SQLITE_OK);
    }

    // Both controller fields are cleared first so one query's rows never mix with another's; if
    // exec fails, the database's error text is printed with the failure.
    QStringList collect(const QString& sql)
    {
        controller.attachmentList.clear();
        controller.attachmentCount = 0;
        EXPECT_EQ(db.exec(sql, collectAttachmentRow), SQLITE_OK) << db.errorText().toStdString();
        return controller.attachmentList;
    }
};

}  // namespace

TEST(Base64Encode, AlphabetPaddingAndLineLayout)
{
    struct Case {
        QByteArray bytes;
        int groupsPerLine;
        QByteArray want;
    };
    const Case cases[] = {
        {"", 20, ""},
        {"f", 20, "Zg=="},
        {"fo", 20, "Zm8="},
        {"foo", 20, "Zm9v"},
        {"foob", 20, "Zm9vYg=="},
        {"foobar", 20, "Zm9vYmFy"},
        {"\xFB\xFF\xBF", 20, "+/+/"},
        // A line feed follows every completed line, also the last one, but never a padded group.
        {"foobar", 1, "Zm9v\nYmFy\n"},
        {"fooba", 1, "Zm9v\nYmE="},
        {"foobar", 2, "Zm9vYmFy\n"},
        {"foobarf", 2, "Zm9vYmFy\nZg=="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64Encode(c.bytes, c.groupsPerLine), c.want) << c.bytes.toStdString() << "/" << c.groupsPerLine;
}

TEST(Base64Encode, LengthAndRoundTrip)
{
    for (int groups : {1, 3, 20}) {
        for (int n = 0; n <= 200; ++n) {
            const QByteArray bytes = byteRun(n);
            const QByteArray text = base64Encode(bytes, groups);
            // Every three bytes, padded or not, give four characters, and one line feed follows
            // each completed line of full groups. For n=7 and two groups per line this is 4*3 +
            // (7/3)/2 = 12 + 1 = 13 characters, which is "Zm9vYmFy\nZg==".
            const int want = 4 * ((n + 2) / 3) + (n / 3) / groups;
            EXPECT_EQ(text.size(), want) << n << " bytes, " << groups << " groups";
            EXPECT_EQ(decoded(text), bytes) << n << " bytes, " << groups << " groups";
        }
    }
}

TEST(DecodeBase64File, SkipsEverythingOutsideTheAlphabet)
{
    struct Case {
        QByteArray text;
        QByteArray want;
    };
    // Padding is optional: a leftover of two or three values still gives one or two bytes, so
    // "Zm8" gives "fo".
    const Case cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\nYmFy\n", "foobar"},
        {" Zm 9v\r\n\tYm*Fy! ", "foobar"},
        {"Zg==", "f"},
        {"Zg", "f"},
        {"Zm8", "fo"},
        {"Zm9vY", "foo"},  // a single leftover value gives nothing
        {"Z", ""},
        {"", ""},
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text.toStdString();

    // Line feeds every 80 characters or stray blanks change nothing, also across large inputs.
    const QByteArray bytes = byteRun(300000);
    const QByteArray lines = base64Encode(bytes, 20);
    // toBase64 gives one long line without line feeds, so this input differs from lines only in
    // its whitespace.
    QByteArray blanks = bytes.toBase64();
    // Insertion starts at the end and moves backwards, so each insert shifts only text already
    // handled and every later position is still valid.
    for (qsizetype at = blanks.size() - 7; at > 0; at -= 1001) blanks.insert(at, "  \r\n ");
    EXPECT_EQ(decoded(lines), bytes);
    EXPECT_EQ(decoded(blanks), bytes);
}

TEST_F(AttachmentFixture, FourColumnRowsGiveTextOrBase64)
{
    const QByteArray sixty = byteRun(60), sixtyOne = byteRun(61);
    addAttachment(1, "text/plain", "empty.txt", "");
    addAttachment(1, "text/plain", "one.txt", "A");
    addAttachment(1, "application/octet-stream", "two.bin", QByteArray("\0\xFF", 2));
    addAttachment(1, "application/octet-stream", "four.bin", "abcd");
    addAttachment(1, "image/png", "sixty.png", sixty);
    addAttachment(1, "image/png", "sixtyone.png", sixtyOne);
    // This content is stored as text rather than a blob, and the expected output shows it passed
    // through as is, not encoded again.
    addRaw(1, "text/plain", "old.txt", 1, "Zm9vYmFy\n");  // Base64 text of an older version

    const QStringList list = collect("SELECT type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=1");
    ASSERT_EQ(controller.attachmentCount, 7);
    ASSERT_EQ(list.size(), 4 * 7);
    const QString sixtyText = QString::fromLatin1(sixty.toBase64());
    const QStringList want = {
        "text/plain", "empty.txt", "0", "",
        "text/plain", "one.txt", "1", "A",
        "application/octet-stream", "two.bin", "2", "AP8=",
        "application/octet-stream", "four.bin", "4", "YWJjZA==",
        "image/png", "sixty.png", "60", sixtyText + "\n",
        "image/png", "sixtyone.png", "61", sixtyText + "\n" + "PA==",
        "text/plain", "old.txt", "1", "Zm9vYmFy\n",
    };
    EXPECT_EQ(list, want);
    // Sixty bytes make twenty groups, exactly one 80-character line, so the text is 80 characters
    // plus its line feed. The sixty-first byte then starts a new line as a padded group.
    EXPECT_EQ(list[4 * 4 + 3].size(), 81);
    EXPECT_EQ(decoded(list[5 * 4 + 3].toLatin1()), sixtyOne);
}

TEST_F(AttachmentFixture, EveryQueryShapeKeepsOneStringPerColumn)
{
    addAttachment(2, "application/pdf", "a.pdf", "%PDF-1.4");
    addAttachment(2, "text/plain", "b.txt", "");
    struct Case {
        const char* sql;
        QStringList want;
        int rows;
    };
    const Case cases[] = {
        {"SELECT encode_fld,attach_fld FROM attachments WHERE id=2", {"8", "JVBERi0xLjQ=", "0", ""}, 2},
        {"SELECT filename_fld FROM attachments WHERE id=2", {"a.pdf", "b.txt"}, 2},
        {"SELECT filename_fld FROM attachments WHERE id=99", {}, 0},
    };
    for (const Case& c : cases) {
        // The two-column shape still encodes attach_fld, so the eight bytes of a.pdf give
        // "JVBERi0xLjQ=". A query that matches no row leaves the list empty and the count at zero.
        EXPECT_EQ(collect(c.sql), c.want) << c.sql;
        EXPECT_EQ(controller.attachmentCount, c.rows) << c.sql;
    }
}

TEST_F(AttachmentFixture, DamagedRowsStillAddOneStringPerColumn)
{
    // NULL columns, a file name that is not UTF-8, a content shorter than its count, a count that is no number.
    addRaw(3, SqlValue(), SqlValue(), SqlValue(), SqlValue());
    // The blob file name is read as Latin-1. The count of 10 neither cuts nor pads the four
    // content bytes, which are encoded whole.
    addRaw(3, "text/plain", SqlValue::blob("caf\xE9.txt"), 10, SqlValue::blob("abcd"));
    addRaw(3, "image/gif", "none.gif", 5, SqlValue());
    addRaw(3, "text/plain", "odd.txt", "x7", "kept as text");

    const QStringList list = collect("SELECT type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=3");
    EXPECT_EQ(controller.attachmentCount, 4);
    // Each NULL column becomes an empty string, so even the first row adds four entries and the
    // list keeps four strings per row.
    const QStringList want = {
        "", "", "", "",
        "text/plain", QString::fromLatin1("caf\xE9.txt"), "10", "YWJjZA==",
        "image/gif", "none.gif", "5", "",
        "text/plain", "odd.txt", "x7", "kept as text",
    };
    EXPECT_EQ(list, want);
}
