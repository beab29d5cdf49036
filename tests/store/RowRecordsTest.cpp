/*
 * Tests the row records behind sorting the message and account lists, along with two helpers.
 * reorderDate rewrites a displayed date into year-month-day order, with dateFormat saying which
 * order the text is in. Emailrow's comparisons return -1, 0 or 1 for one column at a time, and the
 * date comparison goes through that reordering. AcctsRow compares descriptions, and containsString
 * tests a literal substring.
 */
#include "store/RowRecords.h"

#include <gtest/gtest.h>

#include <algorithm>

// dateFormat 0 leaves the text as it is, marker included. Format 1 reads month, day, year and
// format 2 reads day, month, year, accepting '/', '.' or '-' and dropping a trailing '*'. For
// example, "03/01/2024" with format 2 gives 2024-01-03. Missing parts stay empty: "12" with format
// 1 is month 12 and gives "-12-".
TEST(ReorderDate, RewritesDisplayDatesIntoYearMonthDay)
{
    struct Case {
        QString in;
        int dateFormat;
        QString want;
    };
    const Case cases[] = {
        {"2024-01-03 10:15:00*", 0, "2024-01-03 10:15:00*"},
        {"03/01/2024 10:15:00*", 2, "2024-01-03 10:15:00"},
        {"03.01.2024 10:15:00", 2, "2024-01-03 10:15:00"},
        {"12-31-2023 23:00:00", 1, "2023-12-31 23:00:00"},
        {"12/31/2023 23:00:00*", 1, "2023-12-31 23:00:00"},
        {"12/31/2023", 1, "2023-12-31"},
        // Short or malformed texts give what is there and never more.
        {"", 1, "--"},
        {"*", 2, "--"},
        {"12", 1, "-12-"},
        {"12/3", 2, "-3-12"},
        {"12/31/20", 1, "20-12-31"},
        {"12/31/2023 23:00:00 extra", 1, "2023-12-31 23:00:00 extra"},
        // An order setting out of range leaves the text as it is.
        {"03/01/2024 10:15:00*", 7, "03/01/2024 10:15:00*"},
    };
    for (const Case& c : cases) EXPECT_EQ(reorderDate(c.in, c.dateFormat), c.want) << c.in.toStdString();
}

namespace {

// Puts the same text in all four text columns, so one value serves the from, to, subject and
// mailbox comparisons alike.
Emailrow row(int id, int atch, const QString& date, const QString& text)
{
    return Emailrow{id, atch, date, text, text, text, text};
}

}  // namespace

// Ids and attachment counts compare as numbers, so 9 comes before 10. Text columns ignore case,
// and the id comparison ignores the attachment count.
TEST(Emailrow, ComparisonsPerColumn)
{
    using Compare = int (Emailrow::*)(const Emailrow&) const;
    struct Case {
        const char* what;
        Compare compare;
        Emailrow a, b;
        int want;
    };
    const Case cases[] = {
        {"id numeric", &Emailrow::emailIDComparison, row(9, 0, "", ""), row(10, 0, "", ""), -1},
        {"id larger", &Emailrow::emailIDComparison, row(10, 0, "", ""), row(9, 0, "", ""), 1},
        {"id same", &Emailrow::emailIDComparison, row(7, 1, "", ""), row(7, 2, "", ""), 0},
        {"attachments numeric", &Emailrow::emailAtchComparison, row(1, 9, "", ""), row(1, 10, "", ""), -1},
        {"from ignores case", &Emailrow::emailFromComparison, row(1, 0, "", "alice"), row(2, 0, "", "Alice"), 0},
        {"to: b after A", &Emailrow::emailToComparison, row(1, 0, "", "b"), row(2, 0, "", "A"), 1},
        {"subject: a before B", &Emailrow::emailSubjectComparison, row(1, 0, "", "a"), row(2, 0, "", "B"), -1},
        {"mailbox ignores case", &Emailrow::emailMailboxComparison, row(1, 0, "", "INBOX"), row(2, 0, "", "inbox"),
         0},
    };
    for (const Case& c : cases) EXPECT_EQ((c.a.*c.compare)(c.b), c.want) << c.what;
}

// Both dates are put in year-month-day order using dateFormat before comparing, so 12-31-2023
// sorts before 01-01-2024.
TEST(Emailrow, DateComparisonFollowsCalendarOrder)
{
    struct Case {
        QString a, b;
        int dateFormat;
        int want;
    };
    const Case cases[] = {
        {"12-31-2023 23:00:00", "01-01-2024 08:00:00", 1, -1},
        {"01-01-2024 08:00:00", "12-31-2023 23:00:00*", 1, 1},
        {"31/12/2023 23:00:00*", "01/01/2024 08:00:00", 2, -1},
        // The tag marker never changes the order of two different times...
        {"05/01/2024 10:00:00*", "05/01/2024 09:00:00", 2, 1},
        {"05/01/2024 09:00:00*", "05/01/2024 10:00:00", 2, -1},
        // ...and is ignored for equal ones, except in year-month-day order where it sorts last.
        {"05/01/2024 09:00:00*", "05/01/2024 09:00:00", 2, 0},
        {"2024-01-05 09:00:00*", "2024-01-05 09:00:00", 0, 1},
        {"2024-01-05 09:00:00", "2024-01-05 09:00:00", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row(1, 0, c.a, "").emailDateComparison(row(2, 0, c.b, ""), c.dateFormat), c.want)
            << c.a.toStdString() << " vs " << c.b.toStdString();
}

TEST(Emailrow, SortsByIdNumerically)
{
    std::vector<Emailrow> rows = {row(100, 0, "", ""), row(9, 0, "", ""), row(10, 0, "", "")};
    // Sorting by a string would put "100" before "9"; the numeric comparison gives 9, 10, 100.
    std::sort(rows.begin(), rows.end(), [](const Emailrow& a, const Emailrow& b) { return a.emailIDComparison(b) < 0; });
    EXPECT_EQ(rows[0].emailID, 9);
    EXPECT_EQ(rows[1].emailID, 10);
    EXPECT_EQ(rows[2].emailID, 100);
}

// Only the description is compared, ignoring case, so the first field differing between inbox and
// lower still gives 0.
TEST(AcctsRow, DescriptionComparisonIgnoresCase)
{
    const AcctsRow inbox{1, "INBOX.mbox"}, lower{0, "inbox.mbox"}, archive{0, "archive.mbox"};
    EXPECT_EQ(inbox.acctDescComparison(lower), 0);
    EXPECT_EQ(inbox.acctDescComparison(archive), 1);
    EXPECT_EQ(archive.acctDescComparison(inbox), -1);
}

// The needle is matched literally and with case, so '.' matches only a dot. An empty needle never
// matches, even in empty text.
TEST(ContainsString, LiteralCaseSensitiveSubstring)
{
    struct Case {
        QString haystack, needle;
        bool want;
    };
    const Case cases[] = {
        {"Re: Hello", "Hello", true},
        {"Re: Hello", "hello", false},
        {"Re: Hello", "", false},
        {"", "", false},
        {"a.b", ".", true},
        {"a+b", "a.b", false},
        {"Junk", "Re: Hello Junk", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containsString(c.haystack, c.needle), c.want)
            << c.haystack.toStdString() << " / " << c.needle.toStdString();
}
