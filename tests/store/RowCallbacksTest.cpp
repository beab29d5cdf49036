/*
 * Tests the callbacks that a query hands each result row to, together with the column helpers they
 * rely on and the quoted-reply stripper. columnText and columnInteger turn one column's raw bytes
 * into text or a number. The callbacks write their results into fields of the controller the
 * fixture builds, so each test sets the fields it reads before calling db.exec and checks them
 * afterwards. Cases where no row comes back show that a field is left untouched. Cases with short
 * rows or NULL columns show the defaults the callbacks fall back to.
 */
#include "store/RowCallbacks.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "shell/VelloranController.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A controller for the callbacks to write into and a private database to query.
struct CallbackFixture : ::testing::Test {
    PlatformDouble platform;
    TestHome home;
    // The callbacks under test write their results into this controller's fields, such as
    // bodyText, resultString, categoryList and the tag texts, which the tests then read back.
    VelloranController controller{platform, {"velloran"}};
    Database db;

    // Creates the email table with its eight columns in the order formatEmailRow reads them, plus
    // a tags table. A fatal assertion here stops the test before any case runs against a missing
    // table.
    void SetUp() override
    {
        ASSERT_EQ(db.open(QString()), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TABLE email (id INTEGER PRIMARY KEY, date_fld TEXT, from_fld TEXT, to_fld TEXT,"
                          " subj_fld TEXT, mailbox TEXT, body_fld TEXT, numAttach INTEGER);"
                          "CREATE TABLE tags (id INTEGER, cat_fld TEXT, key_fld TEXT, priority_fld TEXT,"
                          " notes_fld TEXT)"),
                  SQLITE_OK);
    }

    // Inserts through bound parameters, so SqlValue() stores NULL and SqlValue::blob stores the
    // bytes as a blob rather than text. numAttach defaults to 0.
    void addEmail(int id, const SqlValue& date, const SqlValue& from, const SqlValue& to, const SqlValue& subject,
                  const SqlValue& mailbox, const SqlValue& body, const SqlValue& numAttach = 0)
    {
        ASSERT_EQ(db.exec("INSERT INTO email VALUES(?,?,?,?,?,?,?,?)",
                          {id, date, from, to, subject, mailbox, body, numAttach}),
                  SQLITE_OK)
            << db.errorText().toStdString();
    }

    // Runs formatEmailRow over one email in either the seven-column or the eight-column shape and
    // returns what it left in controller.bodyText. The CASE turns a NULL mailbox into empty text.
    // Only the eight-column form carries numAttach, which is what lets formatEmailRow set
    // displayedEmailId.
    QString emailText(int id, bool withCount)
    {
        const QString sql = withCount
                                ? "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE "
                                  "mailbox END),body_fld,numAttach FROM email WHERE id=?"
                                : "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE "
                                  "mailbox END),body_fld FROM email WHERE id=?";
        // When no row matches, the callback never runs and the bodyText from the previous call
        // comes back.
        EXPECT_EQ(db.exec(sql, formatEmailRow, {id}), SQLITE_OK);
        return controller.bodyText;
    }
};

// A one-column row over the given bytes (nullptr for NULL), as the engine hands it over.
struct OneColumn {
    // Points into the QByteArray given to column(), so that array must outlive this OneColumn; the
    // loops keep it alive in the case they iterate over.
    const char* value;
    int length;
    const char* name = "c";
    // The Row points at this object's own fields, so it is valid only while this OneColumn lives.
    Row row() const { return Row{1, &value, &length, &name}; }
};

// The length comes from size(), so bytes after an embedded zero are still counted; columnText
// still stops at the zero, as one case shows.
OneColumn column(const QByteArray& bytes) { return OneColumn{bytes.constData(), int(bytes.size())}; }

}  // namespace

// Valid UTF-8 is decoded as UTF-8. Any byte string that is not valid UTF-8 is read one character
// per byte as a whole, so truncated, overlong and surrogate sequences fall back entirely instead
// of being decoded in part.
TEST(ColumnText, Utf8OrOneCharacterPerByte)
{
    struct Case {
        QByteArray bytes;
        QString want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"h\xC3\xA9llo", QString::fromUtf8("h\xC3\xA9llo")},
        {"\xE9t\xE9", QString::fromLatin1("\xE9t\xE9")},
        {"caf\xC3", QString::fromLatin1("caf\xC3")},       // sequence cut short at the end
        {"\xC0\xAF", QString::fromLatin1("\xC0\xAF")},     // overlong form
        {"\xED\xA0\x80", QString::fromLatin1("\xED\xA0\x80")},  // encoded surrogate
        {QByteArray("a\0b", 3), "a"},                       // the text ends at its zero byte
        {"", ""},
    };
    for (const Case& c : cases) {
        const OneColumn col = column(c.bytes);
        EXPECT_EQ(columnText(col.row(), 0), c.want) << c.bytes.toHex().toStdString();
    }
    // A NULL column and an index past the row's column count both give a null QString rather than
    // reading beyond the arrays.
    const OneColumn null{nullptr, 0};
    EXPECT_EQ(columnText(null.row(), 0), QString());
    EXPECT_EQ(columnText(column("x").row(), 3), QString());  // a column the row does not have
}

// Skips leading white space, takes one optional sign that must be followed directly by digits, and
// stops at the first non-digit. Text with no leading number gives 0, so "- 4" gives 0 and "3.9"
// gives 3. Values beyond int clamp: twenty nines give INT_MAX, and -99999999999 gives INT_MIN.
TEST(ColumnInteger, LeadingDecimalNumber)
{
    struct Case {
        QByteArray bytes;
        int want;
    };
    const Case cases[] = {
        {"42", 42},       {"  \t42", 42},  {"-3", -3},         {"+7", 7},          {"12abc", 12},
        {"abc", 0},       {"", 0},         {"- 4", 0},         {"3.9", 3},         {"99999999999999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        const OneColumn col = column(c.bytes);
        EXPECT_EQ(columnInteger(col.row(), 0), c.want) << c.bytes.toStdString();
    }
    const OneColumn null{nullptr, 0};
    EXPECT_EQ(columnInteger(null.row(), 0), 0);
}

// singleValueCallback stores each row's column text in resultString, so the last row wins. A NULL
// value becomes "0", which is why COUNT(*) and MAX(x) over an empty table read alike. Bytes that
// are not valid UTF-8 are read one character per byte.
TEST_F(CallbackFixture, SingleValueGivesTextOrZeroForNull)
{
    db.exec("CREATE TABLE t (x)");
    struct Case {
        const char* sql;
        QString want;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM t", "0"},
        {"SELECT MAX(x) FROM t", "0"},
        {"SELECT 'h\xC3\xA9llo'", QString::fromUtf8("h\xC3\xA9llo")},
        {"SELECT CAST(x'41FF42' AS TEXT)", QString::fromLatin1("A\xFF" "B")},
        {"SELECT 1 UNION ALL SELECT 2", "2"},  // the last row wins
    };
    for (const Case& c : cases) {
        // Reset before each case so that a passing check proves the callback overwrote the field.
        controller.resultString = "stale";
        ASSERT_EQ(db.exec(c.sql, singleValueCallback), SQLITE_OK) << c.sql;
        EXPECT_EQ(controller.resultString, c.want) << c.sql;
    }
    // SELECT x over the empty table yields no row at all, unlike MAX(x), which yields one NULL
    // row, so the callback never runs and the earlier value stays.
    controller.resultString = "kept";
    db.exec("SELECT x FROM t", singleValueCallback);
    EXPECT_EQ(controller.resultString, "kept");
}

// The DATE line shows controller.listDate in place of the stored date column. The block is six
// labelled lines, an empty line, then the body exactly as stored.
TEST_F(CallbackFixture, FormatEmailRowBuildsTheTextBlock)
{
    addEmail(5, "2024-01-03 10:15:00", "Ann <ann@example.org>", "bob@example.org", "Lunch", "INBOX", "See you.\n", 2);
    controller.listDate = "03/01/2024 10:15:00";
    controller.displayedEmailId = 0;
    EXPECT_EQ(emailText(5, false), "ID: 5\nDATE: 03/01/2024 10:15:00\nFROM: Ann <ann@example.org>\n"
                                   "TO: bob@example.org\nSUBJECT: Lunch\nMAILBOX: INBOX\n\nSee you.\n");
    EXPECT_EQ(controller.displayedEmailId, 0) << "the seven-column query leaves the shown id alone";
    EXPECT_EQ(emailText(5, true), controller.bodyText);
    // The eight-column query sets displayedEmailId to the row's id; the seven-column query above
    // did not.
    EXPECT_EQ(controller.displayedEmailId, 5);
}

// Every label stays even when its column is NULL. With a NULL date column the DATE line stays
// empty although listDate is set, and with no body, stripping changes nothing.
TEST_F(CallbackFixture, FormatEmailRowKeepsLabelsOfNullColumns)
{
    addEmail(8, SqlValue(), SqlValue(), SqlValue(), SqlValue(), SqlValue(), SqlValue(), 0);
    controller.listDate = "not shown";
    controller.stripQuotedReplies = 1;
    controller.displayedEmailId = 3;
    EXPECT_EQ(emailText(8, true), "ID: 8\nDATE: \nFROM: \nTO: \nSUBJECT: \nMAILBOX: \n\n");
    EXPECT_EQ(controller.displayedEmailId, 8) << "the eight-column query sets the id even without a body";

    // A NULL attachment count leaves the shown id alone.
    addEmail(9, "2024-01-01 00:00:00", "a", "b", "c", "d", "e", SqlValue());
    // Only the side effect on displayedEmailId is checked here, so the returned text is ignored.
    emailText(9, true);
    EXPECT_EQ(controller.displayedEmailId, 8);
}

// Quoted replies are cut only while stripQuotedReplies is set, and only from a row with a body; an
// attribution-like line inside a header field survives.
TEST_F(CallbackFixture, FormatEmailRowStripsOnlyWhenAskedAndOnlyWithABody)
{
    const QString reply = "Yes.\nOn Tue, Mar 5, 2024 at 10:15 AM, Someone wrote:\n> Lunch?\n";
    addEmail(1, "2024-03-05 11:00:00", "a", "b", "Re: Lunch", "INBOX", reply);
    // The subject holds an attribution line of its own, but with no body nothing is cut.
    addEmail(2, "2024-03-05 11:00:00", "a", "b", "x\nOn 3/4/2024, Someone wrote:", "INBOX", SqlValue());
    controller.listDate = "D";

    controller.stripQuotedReplies = 0;
    EXPECT_TRUE(emailText(1, false).endsWith(reply));
    controller.stripQuotedReplies = 1;
    // The cut also drops the newline before the attribution line, so the text ends at "Yes." with
    // no trailing newline.
    EXPECT_EQ(emailText(1, false), "ID: 1\nDATE: D\nFROM: a\nTO: b\nSUBJECT: Re: Lunch\nMAILBOX: INBOX\n\nYes.");
    EXPECT_TRUE(emailText(2, false).endsWith("wrote:\nMAILBOX: INBOX\n\n"));
}

// Blob columns that are not valid UTF-8 come through one character per byte. A two-column row
// still yields every label, with empty values for the columns it lacks.
TEST_F(CallbackFixture, FormatEmailRowSurvivesBadBytesAndShortRows)
{
    addEmail(3, "d", SqlValue::blob("Ren\xE9"), SqlValue::blob("\xFF"), "s", "m", SqlValue::blob("caf\xE9\n"));
    controller.listDate = "L";
    EXPECT_EQ(emailText(3, false), QString::fromLatin1("ID: 3\nDATE: L\nFROM: Ren\xE9\nTO: \xFF\nSUBJECT: s\n"
                                                       "MAILBOX: m\n\ncaf\xE9\n"));

    ASSERT_EQ(db.exec("SELECT id,date_fld FROM email WHERE id=3", formatEmailRow), SQLITE_OK);
    EXPECT_EQ(controller.bodyText, "ID: 3\nDATE: L\nFROM: \nTO: \nSUBJECT: \nMAILBOX: \n\n");
}

// A cut removes everything from the newline before the first recognised attribution line, leaving
// exactly head. Lines starting "On", "Message received" or "In a message dated" are matched
// against date and time shapes. The cases show that the weekday, month day, year at time shape
// needs an AM or PM suffix, and that a non-matching Message received line keeps a later On line
// from being cut.
TEST(StripQuotedReplies, CutsAtTheFirstRecognisedAttribution)
{
    const QString head = "ID: 1\nDATE: D\nFROM: a\nTO: b\nSUBJECT: s\nMAILBOX: m\n\nThanks.";
    struct Case {
        const char* what;
        QString tail;  // appended to head; the text is cut back to head when cut is set
        bool cut;
    };
    const Case cases[] = {
        {"weekday, month day, year at time", "\nOn Tue, Mar 5, 2024 at 10:15 AM, Someone wrote:\n> q", true},
        {"month day, year, at time", "\nOn Mar 5, 2024, at 10:15 AM, John wrote:\n> q", true},
        {"day month year, at time", "\nOn 5 Mar 2024, at 10:15, John wrote:", true},
        {"day month year time", "\nOn 5 Mar 2024 10:15, John wrote:", true},
        {"dotted date and time", "\nOn 05.03.2024, at 10.15, John wrote:", true},
        {"dotted date, colon time", "\nOn 05.03.2024, at 10:15, John wrote:", true},
        {"dashed date", "\nOn 2024-03-05, at 10:15 AM, John wrote:", true},
        {"slashed date and time", "\nOn 3/5/24 10:15 AM, John wrote:", true},
        {"slashed date, anything after", "\nOn 3/4/2024, whatever", true},
        {"time run into its suffix", "\nOn Tue, Mar 5, 2024, at 10:15AM, John wrote:", true},
        {"day-month-year", "\nOn 05-Mar-2024, at 10:15 AM, John wrote:", true},
        {"weekday, day month year time", "\nOn Tue, 5 Mar 2024 10:15:22 +0100, John wrote:", true},
        {"words beyond ASCII", "\nOn mi\u00E9, 5 mar 2024 10:15:22 +0100, Juan escribi\u00F3:", true},
        {"white space runs", "\nOn  Tue,\tMar  5,  2024   at 10:15 AM,  x", true},
        {"Message received with seconds", "\nMessage received 2024-03-05 10:15:22: x", true},
        {"Message received without seconds", "\nMessage received 2024-03-05 10:15:\n> q", true},
        {"In a message dated", "\nIn a message dated 3/5/2024 10:15:22 PM, x writes:", true},
        {"In a message dated without seconds", "\nIn a message dated 3/5/2024 10:15 PM, x writes:", true},
        {"Message received with four fields", "\nMessage received 2024-03-05 10:xx", false},
        {"In a message dated with four fields", "\nIn a message dated 3/5/2024 10: PM", false},
        {"a Message received line shadows On lines", "\nMessage received today\nOn 3/4/2024, x wrote:", false},
        {"time without a suffix", "\nOn Tue, Mar 5, 2024 at 10:15, John wrote:", false},
        {"On lines that are no attribution", "\nOn the other hand\nOn Monday we go, fine", false},
        {"On at the end of the text", "\nOn ", false},
        {"no attribution", "\n> quoted without a line", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripQuotedReplies(head + c.tail), c.cut ? head : head + c.tail) << c.what;
}

// A matching On line is found after earlier non-matching ones. Fields 5000 characters long still
// match, so no field length limit in the matcher is hit at that size.
TEST(StripQuotedReplies, TriesEveryOnLineAndMatchesLongFields)
{
    const QString further = "Hi\nOn the other hand\nOn Monday\nmore\nOn 3/4/2024, X wrote:\n> q\nOn 1/1/2020, Y";
    // The first matching line cuts everything after it, including the later On 1/1/2020 line.
    EXPECT_EQ(stripQuotedReplies(further), "Hi\nOn the other hand\nOn Monday\nmore");

    const QString digits(5000, '7');
    const QString word(5000, 'W');
    EXPECT_EQ(stripQuotedReplies("Hi\nOn " + digits + "/1/" + digits + ", X wrote:"), "Hi");
    EXPECT_EQ(stripQuotedReplies("Hi\nOn " + word + ", Mar 5, " + digits + " at 10:15 " + word + ", X"), "Hi");
    EXPECT_EQ(stripQuotedReplies("Hi\nMessage received " + digits + "-1-2 " + digits + ":3:"), "Hi");
}

// Each non-empty, non-NULL column of every row is appended to categoryList without clearing what
// was there. Text that is not valid UTF-8 is read one character per byte.
TEST_F(CallbackFixture, CategoriesCollectEveryNonEmptyColumn)
{
    db.exec("CREATE TABLE categories (cat_fld TEXT)");
    db.exec("INSERT INTO categories VALUES('Work'),(''),(NULL),('Home')");
    db.exec("INSERT INTO categories VALUES(CAST(x'E9' AS TEXT))");
    controller.categoryList = QStringList{"kept"};
    ASSERT_EQ(db.exec("SELECT cat_fld FROM categories", categoriesCallback), SQLITE_OK);
    EXPECT_EQ(controller.categoryList, (QStringList{"kept", "Work", "Home", QString::fromLatin1("\xE9")}));

    controller.categoryList.clear();
    ASSERT_EQ(db.exec("SELECT 'a',NULL,'','b'", categoriesCallback), SQLITE_OK);
    EXPECT_EQ(controller.categoryList, (QStringList{"a", "b"}));
}

// The four columns fill category, keywords, priority and notes in that order. A NULL column gives
// empty text, a short row sets the missing fields to empty, and no row leaves all four untouched.
TEST_F(CallbackFixture, TagsRowFillsTheFourTexts)
{
    db.exec("INSERT INTO tags VALUES(1,'Work','a b','High','call back')");
    db.exec("INSERT INTO tags VALUES(2,NULL,'k',NULL,CAST(x'FF' AS TEXT))");
    struct Case {
        const char* sql;
        QStringList want;
    };
    const Case cases[] = {
        {"SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=1", {"Work", "a b", "High", "call back"}},
        {"SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=2", {"", "k", "", QString::fromLatin1("\xFF")}},
        {"SELECT cat_fld FROM tags WHERE id=1", {"Work", "", "", ""}},  // a short row
        {"SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=3", {"x", "x", "x", "x"}},  // no row
    };
    for (const Case& c : cases) {
        // Each field is set to "x" so that the case with no row can show all four were left alone.
        controller.tagCategory = controller.tagKeywords = controller.tagPriority = controller.tagNotes = "x";
        ASSERT_EQ(db.exec(c.sql, tagsRowCallback), SQLITE_OK) << c.sql;
        EXPECT_EQ((QStringList{controller.tagCategory, controller.tagKeywords, controller.tagPriority,
                               controller.tagNotes}),
                  c.want)
            << c.sql;
    }
}
