// When an archive last passed its quick check: kept per archive, and good for the day after it.
#include "archiving/ArchiveChecks.h"

#include "TestHome.h"

#include <gtest/gtest.h>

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
