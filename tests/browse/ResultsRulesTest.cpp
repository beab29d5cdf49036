// The rules of the results list, the message view, the attachment links and tagging, on values.
#include "browse/AttachmentLinks.h"
#include "browse/MessageView.h"
#include "browse/ResultsList.h"
#include "browse/Tagging.h"

#include <QDateTime>

#include <ostream>

#include <gtest/gtest.h>

// gtest looks for a PrintTo overload when it prints the values of a failed expectation; this one
// prints a QString as its text instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

TEST(ResultsRules, DisplayDateFollowsOrderSeparatorAndTagMark)
{
    // order picks year-month-day (0), month-day-year (1) or day-month-year (2); separator picks
    // '-', '/' or '.'; tagged appends '*'.
    struct Case {
        const char* stored;
        int order, separator;
        bool tagged;
        const char* want;
    };
    // Example: order 2 with separator 2, tagged, turns "2024-01-03 10:15:00" into day, month and
    // year joined by dots, then the time, then the mark: "03.01.2024 10:15:00*".
    const Case cases[] = {
        {"2024-01-03 10:15:00", 0, 0, false, "2024-01-03 10:15:00"},
        {"2024-01-03 10:15:00", 0, 1, false, "2024/01/03 10:15:00"},
        {"2024-01-03 10:15:00", 0, 2, true, "2024.01.03 10:15:00*"},
        {"2024-01-03 10:15:00", 1, 0, false, "01-03-2024 10:15:00"},
        {"2024-01-03 10:15:00", 1, 1, true, "01/03/2024 10:15:00*"},
        {"2024-01-03 10:15:00", 2, 2, true, "03.01.2024 10:15:00*"},
        {"2024-01-03 10:15:00", 2, 0, false, "03-01-2024 10:15:00"},
        // Too short for the fixed positions: the separators alone under orders 1 and 2.
        {"2024-01-03", 2, 2, false, ".."},
        {"2024-01-03", 1, 1, true, "//*"},
        {"2024-01-03", 0, 1, false, "2024/01/03"},
        {"", 0, 0, true, "*"},
    };
    // The text streamed after the expectation names the stored value, order and separator when a
    // case fails.
    for (const Case& k : cases)
        EXPECT_EQ(displayDate(k.stored, k.order, k.separator, k.tagged).toStdString(), k.want)
            << k.stored << " " << k.order << k.separator;
}

TEST(ResultsRules, ListViewHoldsTheIdsAsIntegers)
{
    // Each id is read as an integer: "7.9" becomes 7 and " 40" becomes 40; the view is named after
    // the number passed, here listView3.
    EXPECT_EQ(listViewStatement(3, {"12", "7.9", " 40"}),
              "CREATE VIEW listView3 AS SELECT id,from_fld,to_fld,subj_fld,date_fld,mailbox,body_fld,numAttach,"
              "attachNames,attachText,headings FROM email WHERE id IN (12,7,40)");
    // Text from a foreign SELECT can only ever become a number.
    EXPECT_TRUE(listViewStatement(1, {"1) OR (1=1"}).endsWith("WHERE id IN (1)"));
    // Text with no number gives 0, and a leading minus sign is kept.
    EXPECT_EQ(idFromText("abc"), 0);
    EXPECT_EQ(idFromText("-3"), -3);
}

TEST(MessageViewRules, SizeLineInKilobytesThenMegabytes)
{
    // 2048 bytes / 1024 = 2.0 KB; 1047552 = 1023 × 1024 bytes still shows in KB; 1048576 = 1024 ×
    // 1024 is the first size in MB.
    EXPECT_EQ(sizeLine(2048), "size: 2.0 KB");
    EXPECT_EQ(sizeLine(1047552), "size: 1023.0 KB");
    EXPECT_EQ(sizeLine(1048576), "size: 1.0 MB");
    // 100 / 1024 ≈ 0.098, which rounds to one decimal as 0.1 KB rather than showing bytes.
    EXPECT_EQ(sizeLine(100), "size: 0.1 KB");
    EXPECT_EQ(sizeLine(5 * 1048576 + 524288), "size: 5.5 MB");
}

TEST(MessageViewRules, HeaderBoxEscapesEveryValueAndHasCcOnlyWithCc)
{
    // An empty Cc value leaves out the whole Cc div, not just its text, as the exact markup below
    // shows.
    const QString without = headerBox("a@x.org", "b@y.org, c@z.org", "", "Hi", "2024-01-03 10:15:00");
    EXPECT_EQ(without, "<div style='padding-bottom: 20px;'><div style='background-color:#eeee'><div><b>From:</b> "
                       "a@x.org</div><div><b>To:</b> b@y.org, c@z.org</div><div><b>Subject:</b> Hi</div><div><b>"
                       "Date:</b> 2024-01-03 10:15:00</div></div></div>");
    const QString with = headerBox("a@x.org", "b@y.org", "d@w.org", "Hi", "");
    EXPECT_TRUE(with.contains("<div><b>Cc:</b> d@w.org</div><div><b>Subject:</b>"));
    // Every field carries markup or HTML special characters; each must come out escaped (&lt;,
    // &gt;, &quot;, &amp;) so none of it becomes a live tag.
    const QString hostile = headerBox("<script>x</script>", "\"q\"&", "<b>", "<img src=http://e/>", "<i>");
    EXPECT_FALSE(hostile.contains("<script>"));
    EXPECT_FALSE(hostile.contains("<img"));
    EXPECT_TRUE(hostile.contains("&lt;img src=http://e/&gt;"));
    EXPECT_TRUE(hostile.contains("&quot;q&quot;&amp;"));
    EXPECT_TRUE(hostile.contains("<b>Cc:</b> &lt;b&gt;"));
}

TEST(MessageViewRules, HeaderDateTakesAPastDateOrTheDateFieldInTheDateOrder)
{
    // now is read once and passed in, so "3 seconds ago" and "an hour ahead" are measured against
    // the same moment the function sees.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 past = QDateTime(QDate(2024, 1, 3), QTime(10, 15, 0)).toSecsSinceEpoch();
    const QString field = "Wed, 03 Jan 2024 10:15:00";  // no zone: local time
    struct Case {
        std::optional<qint64> point;
        std::optional<QString> field;
        int order;
        bool applyOrder;
        QString want;
    };
    // Only a point in the past is used as given, in year-first form. A point 3 seconds before now,
    // or one an hour ahead, falls back to the field text in the chosen order. With no point,
    // applyOrder false keeps year-first, text that does not parse as a date comes back unchanged,
    // and neither input gives an empty string.
    const Case cases[] = {
        {past, field, 2, true, "2024-01-03 10:15:00"},      // a past date ignores the order
        {now - 3, field, 2, true, "03-01-2024 10:15:00"},    // too recent: the field in the order
        {now + 3600, field, 1, true, "01-03-2024 10:15:00"}, // the future likewise
        {std::nullopt, field, 0, true, "2024-01-03 10:15:00"},
        {std::nullopt, field, 2, false, "2024-01-03 10:15:00"},
        {std::nullopt, QString("sometime soon"), 2, true, "sometime soon"},
        {std::nullopt, std::nullopt, 2, true, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(headerDateText(k.point, k.field, now, k.order, k.applyOrder), k.want) << k.want.toStdString();
}

TEST(MessageViewRules, StoredHtmlNeedsTheMailboxLineJustBeforeIt)
{
    // A stored block: header lines ending with MAILBOX, a blank line, then the HTML, whose start
    // is expected at the "<HTML>" index.
    const QString block = "ID: 1\nDATE: d\nFROM: f\nTO: t\nSUBJECT: s\nMAILBOX: m\n\n<HTML><body>x</body></html>";
    EXPECT_EQ(storedHtmlStart(block), block.indexOf("<HTML>"));
    EXPECT_EQ(storedHtmlStart("no markup"), -1);
    // Here "<html>" starts at offset 12 + 200 = 212 and is not accepted; with 188 filler
    // characters it starts at 200 and is found.
    const QString far = "MAILBOX: m\n\n" + QString(200, 'x') + "<html>";
    EXPECT_EQ(storedHtmlStart(far), -1);
    const QString nearEnough = "MAILBOX: m\n\n" + QString(188, 'x') + "<html>";
    EXPECT_EQ(storedHtmlStart(nearEnough), nearEnough.indexOf("<html>"));
}

TEST(AttachmentRules, NamesBecomeOneSafePathComponent)
{
    struct Case {
        QString stored;
        int index;
        QString shown;
        QString file;
    };
    // Worked names: a newline is dropped from the shown name; an empty name becomes
    // attachment<index>.html; every '/', '\\', NUL and tab becomes '_'; a leading dot becomes '_',
    // so "../../etc/passwd" gives "_._.._etc_passwd" and ".hidden" gives "_hidden".
    const Case cases[] = {
        {"report.pdf", 3, "report.pdf", "report.pdf"},
        {"two\nlines.txt", 0, "twolines.txt", "twolines.txt"},
        {"", 4, "attachment4.html", "attachment4.html"},
        {"../../etc/passwd", 1, "../../etc/passwd", "_._.._etc_passwd"},
        {"a\\b/c", 2, "a\\b/c", "a_b_c"},
        {QString("nul") + QChar(0) + "\t.txt", 2, QString("nul") + QChar(0) + "\t.txt", "nul__.txt"},
        {".hidden", 0, ".hidden", "_hidden"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(shownAttachmentName(k.stored, k.index), k.shown);
        EXPECT_EQ(sanitisedFileName(k.shown), k.file);
        const QString path = attachmentFilePath("/tmp/w", k.index, k.shown);
        EXPECT_EQ(path, "/tmp/w/" + QString::number(k.index) + "-VL-" + k.file);
        const AttachmentLink back = parseAttachmentPath(path);
        EXPECT_EQ(back.index, k.index);
        EXPECT_EQ(back.name, k.file);
    }
}

TEST(AttachmentRules, LongNamesAreCutOnACharacterBoundary)
{
    // 150 ASCII bytes followed by two-byte é characters and four-byte emoji take the UTF-8 length
    // past 200, so the name has to be cut.
    const QString name = QString(150, 'a') + QString::fromUtf8("ééééééééééééééééééééééééééééé") + "😀😀";
    const QString cut = sanitisedFileName(name);
    // The cut keeps between 198 and 200 bytes, is a prefix of the name, and never ends on a high
    // surrogate, so no emoji is left in half.
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_GE(cut.toUtf8().size(), 198);
    EXPECT_TRUE(name.startsWith(cut));
    EXPECT_FALSE(cut.back().isHighSurrogate());
    // A file name without the "<index>-VL-" prefix parses to index -1.
    EXPECT_EQ(parseAttachmentPath("/tmp/w/report.pdf").index, -1);
}

TEST(AttachmentRules, HtmlVersionNames)
{
    // Only htmlversion.html and attachment0 with an .htm or .html extension count; attachment1,
    // other names and other extensions do not.
    EXPECT_TRUE(isHtmlVersionName("htmlversion.html"));
    EXPECT_TRUE(isHtmlVersionName("attachment0.htm"));
    EXPECT_FALSE(isHtmlVersionName("attachment1.html"));
    EXPECT_FALSE(isHtmlVersionName("page.html"));
    EXPECT_FALSE(isHtmlVersionName("htmlversion.pdf"));
}

TEST(TaggingRules, PrioritiesMergesKeywordsAndStoredText)
{
    // Seven titles map to 0–5 in order, except that "Urgent" also gives 0, and so counts as no
    // priority.
    const char* titles[] = {"None", "Lowest", "Low", "Medium", "High", "Highest", "Urgent"};
    const int numbers[] = {0, 1, 2, 3, 4, 5, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(priorityNumber(titles[i]), numbers[i]) << titles[i];
    EXPECT_TRUE(priorityIsNone("Urgent"));
    EXPECT_FALSE(priorityIsNone("Low"));

    struct Case {
        QString stored, panel, want;
    };
    // A panel keyword is appended only when it is not already contained in the stored text. The
    // check is case-sensitive and by substring: "re" inside "red" adds nothing, but "Red" is
    // added. Leading spaces are trimmed.
    const Case merges[] = {
        {"red green", "blue", "red green blue"},
        {"red", "red", "red"},
        {"red", "re", "red"},  // contained, so nothing is added
        {"red", "Red", "red Red"},
        {"Home", "Work", "Home Work"},
        {"", "blue", "blue"},
        {"kept", "", "kept"},
        {" lead", "", "lead"},
    };
    for (const Case& k : merges) EXPECT_EQ(mergedTagText(k.stored, k.panel), k.want) << k.want.toStdString();

    // Keywords come back sorted and joined by single spaces.
    EXPECT_EQ(sortedKeywords("red green blue"), "blue green red");
    EXPECT_EQ(sortedKeywords("b A c"), "A b c");
    // An escaped quote \" becomes a plain quote and the newline is removed; quotes that are not
    // escaped are left as they are.
    EXPECT_EQ(storedTagText("say \\\"hi\\\"\nnow"), "say \"hi\"now");
    EXPECT_EQ(storedTagText("\"quoted\""), "\"quoted\"");
}
