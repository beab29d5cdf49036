/*
 * Checks the pure rules behind an archive run, with no controller or database: how the six
 * store-date pop-up titles become begin and end texts, how a date is tested against that window,
 * which begin date is proposed, how source paths are built and filtered in each mode, and how the
 * end-of-run summary and log lines read. Each test builds its inputs directly (title lists,
 * WalkRules fields, QDateTime values) and compares the free functions' results with literal text.
 * Most tests loop over a case table and stream the row's input into each expectation, so a failure
 * names its row. A WalkRules value is reused and changed between expectations inside a test, so
 * the order of its assignments sets the mode each expectation sees.
 */
#include "archiving/ArchiveRunStart.h"
#include "archiving/DateText.h"
#include "archiving/RunEnd.h"
#include "archiving/SourceWalk.h"

#include <gtest/gtest.h>

// Titles go in as begin month, day, year, then end month, day, year; a begin side with only its
// year starts on the first of January, and an end side with only its year ends on the last second
// of December.
TEST(ArchiveDateWindow, AYearOfAllLeavesItsSideOpenAndAnEndDayOfAllIsTheMonthsLast)
{
    struct Case { QStringList titles; QString begin, end; };
    const Case cases[] = {
        {{"All", "All", "All", "All", "All", "All"}, "", ""},
        {{"03", "05", "2020", "02", "All", "2024"}, "2020-03-05 00:00:00", "2024-02-29 23:59:59"},
        {{"All", "All", "2019", "04", "All", "2019"}, "2019-01-01 00:00:00", "2019-04-30 23:59:59"},
        {{"All", "All", "All", "All", "All", "2021"}, "", "2021-12-31 23:59:59"},
        {{"06", "15", "2024", "All", "All", "All"}, "2024-06-15 00:00:00", ""},
        // A month or day without its year bounds nothing.
        {{"03", "All", "All", "04", "30", "All"}, "", ""},
        {{"12", "31", "1999", "07", "04", "2000"}, "1999-12-31 00:00:00", "2000-07-04 23:59:59"},
        // The years that once stood for "All" are years like any other when chosen.
        {{"All", "All", "1901", "All", "All", "2050"}, "1901-01-01 00:00:00", "2050-12-31 23:59:59"},
    };
    // coversEveryDate is expected true only when both expected sides are empty, so a window with a
    // single bound still counts as leaving dates out.
    for (const auto& c : cases) {
        const DateWindow w = archiveDateWindow(c.titles[0], c.titles[1], c.titles[2], c.titles[3], c.titles[4], c.titles[5]);
        EXPECT_EQ(w.begin, c.begin) << c.titles.join(",").toStdString();
        EXPECT_EQ(w.end, c.end) << c.titles.join(",").toStdString();
        // Only a window open on both sides leaves no message out for its date.
        EXPECT_EQ(coversEveryDate(w.begin, w.end), c.begin.isEmpty() && c.end.isEmpty()) << c.titles.join(",").toStdString();
    }
}

// Both bounds are inclusive: a date equal to the begin text, or to the end text to the second, is
// inside, and an empty text leaves that side unbounded whatever the year.
TEST(ArchiveDateWindow, AnOpenSideTakesEveryDateOnThatSide)
{
    struct Case { const char* date; bool fromJune, untilJune; };
    const Case cases[] = {
        {"1000-01-01 00:00:00", false, true}, {"1900-12-31 23:59:59", false, true},
        {"2024-06-15 00:00:00", true, true},  {"2024-06-30 23:59:59", true, true},
        {"2055-01-01 00:00:00", true, false}, {"2899-11-21 10:52:37", true, false},
        {"9999-12-31 23:59:59", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insideDateWindow(c.date, "2024-06-15 00:00:00", ""), c.fromJune) << c.date;
        EXPECT_EQ(insideDateWindow(c.date, "", "2024-06-30 23:59:59"), c.untilJune) << c.date;
        EXPECT_TRUE(insideDateWindow(c.date, "", "")) << c.date;
    }
}

// The proposal is the earlier of the newest stored date and two days before now. For example,
// newest stored late on the 9th with now early on the 10th gives the 8th. A four-character text
// still falls back to two days ago, while "0", an empty text and a weekday-led text propose
// nothing.
TEST(ArchiveDateWindow, ProposesTheEarlierOfNewestStoredAndTwoDaysAgo)
{
    const QDateTime now(QDate(2024, 6, 10), QTime(1, 0), Qt::UTC);
    EXPECT_EQ(proposedBeginDate("2020-05-01 10:00:00", now), "2020-05-01");
    EXPECT_EQ(proposedBeginDate("2024-06-09 23:00:00", now), "2024-06-08");
    EXPECT_EQ(proposedBeginDate("2024", now), "2024-06-08");  // too short to be a date
    EXPECT_TRUE(proposedBeginDate("0", now).isEmpty());  // the NULL maximum of an empty archive
    EXPECT_TRUE(proposedBeginDate("", now).isEmpty());
    EXPECT_TRUE(proposedBeginDate("Tue, 5 Mar", now).isEmpty());
}

// With mailboxesState left unset, only the part below the account folder decides. Outbox and
// Drafts are NeverArchived even with trash and junk on, Deleted Messages passes only with
// trashState 1, and "SPAM" passes where "spam" is Junk, so the junk word is matched by case.
TEST(SourceWalk, AccountsModeArchivesInboxAndSentOnly)
{
    WalkRules r;
    r.homePath = "/home/u";
    r.mailRoot = "/Library/Mail";
    r.mailStoreVersion = 10;
    // The part below the account's folder; the account's own name is never read.
    struct Case { QString part; int trash, junk; PassOver want; };
    const Case cases[] = {
        {"/INBOX.mbox/Messages/1.emlx", 0, 0, PassOver::None},
        {"/Archive.mbox/Messages/1.emlx", 0, 0, PassOver::NotInboxOrSent},
        {"/Sent Messages.mbox/Messages/1.emlx", 0, 0, PassOver::None},
        {"/Mailboxes/Old.mbox/INBOX/1.emlx", 0, 0, PassOver::NotInboxOrSent},
        {"/Mailboxes/Sent Old.mbox/1.emlx", 0, 0, PassOver::None},
        {"/INBOX.mbox/Outbox/1.emlx", 1, 1, PassOver::NeverArchived},
        {"/INBOX.mbox/Drafts/1.emlx", 0, 0, PassOver::NeverArchived},
        {"/Deleted Messages.mbox/INBOX/1.emlx", 0, 0, PassOver::Trash},
        {"/Deleted Messages.mbox/INBOX/1.emlx", 1, 0, PassOver::None},
        {"/spam/INBOX/1.emlx", 0, 0, PassOver::Junk},
        {"/SPAM/INBOX/1.emlx", 0, 0, PassOver::None},
        // The store's own folder of local mailboxes keeps its name in the part.
        {"Mailboxes/INBOX.mbox/Messages/1.emlx", 0, 0, PassOver::NotInboxOrSent},
        {"Mailboxes/Sent.mbox/Messages/1.emlx", 0, 0, PassOver::None},
    };
    for (const auto& c : cases) {
        r.trashState = c.trash;
        r.junkState = c.junk;
        // The account folder's own name holds spam, Sent and Mailboxes; a match there instead of
        // in the part would change the expected reasons.
        const QString path = "/home/u/Library/Mail/V10/IMAP-spam-Sent-Mailboxes@example.com" + c.part;
        EXPECT_EQ(passOverReason(path, c.part, r), c.want) << c.part.toStdString();
    }
    // A file whose name starts with a dot is Hidden.
    EXPECT_EQ(passOverReason("/x/INBOX.mbox/Messages/.hidden.emlx", "/INBOX.mbox/Messages/.hidden.emlx", r),
              PassOver::Hidden);
    // In accounts mode an account name yields an empty part, while the store's Mailboxes folder
    // keeps its name.
    EXPECT_EQ(mailboxPartOfSource("IMAP-me@spamcop.net", r), "");
    EXPECT_EQ(mailboxPartOfSource("Mailboxes", r), "Mailboxes");
}

// With mailboxesState 1 no INBOX or Sent folder is needed, and trash and junk each stay excluded
// until their own state is set.
TEST(SourceWalk, MailboxesModeSkipsTrashAndJunkUnlessChosen)
{
    WalkRules r;
    r.mailboxesState = 1;
    EXPECT_FALSE(acceptPath("/x/Deleted Messages.mbox/1.emlx", "Deleted Messages.mbox/1.emlx", r));
    EXPECT_TRUE(acceptPath("/x/Archive.mbox/1.emlx", "Archive.mbox/1.emlx", r));  // no INBOX needed in this mode
    r.trashState = 1;
    EXPECT_TRUE(acceptPath("/x/Deleted Messages.mbox/1.emlx", "Deleted Messages.mbox/1.emlx", r));
    EXPECT_FALSE(acceptPath("/x/Junk.mbox/1.emlx", "Junk.mbox/1.emlx", r));
    // The words are read in the mailbox folders: never in the store's version folder or the account's name.
    EXPECT_EQ(mailboxPartOfSource("V10/IMAP-me@spamcop.net/INBOX.mbox", r), "INBOX.mbox");
    // A nested mailbox keeps every mailbox level below the account folder.
    EXPECT_EQ(mailboxPartOfSource("IMAP-me@spamcop.net/Archive.mbox/Junk.mbox", r), "Archive.mbox/Junk.mbox");
    EXPECT_EQ(mailboxPartOfSource("V10/Mailboxes/Box.mbox", r), "Mailboxes/Box.mbox");
    // An mbox run reads only what lies below the chosen file or folder.
    r.mboxMode = 1;
    EXPECT_EQ(mailboxPartOfSource("/home/Junk/Trash/import", r), "");
}

// A child folder is a mailbox of its own only when it ends in .mbox, or ends in .imapmbox under an
// .imapmbox parent.
TEST(SourceWalk, ANestedMailboxHasARowOfItsOwn)
{
    struct Case { const char* path; bool own; };
    const Case cases[] = {
        {"V10/a/Archive.mbox/2020.mbox", true},
        {"V10/a/Archive.mbox/Messages", false},
        {"V10/a/Archive.mbox/Old.mbox.bak", false},
        {"V10/a/Archive.mbox/Lists.imapmbox", false},  // the list files it under Archive.mbox
        {"V2/a/INBOX.imapmbox/Sub.imapmbox", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isMailboxOfItsOwn(c.path), c.own) << c.path;
}

// With a store version the name is home, root, V and the version, then the source. Version 0 under
// a root without a version folder gives the no-store text, but a root that already ends in V2 is
// used as it stands.
TEST(SourceWalk, AMissingAccountIsNamedByTheFolderLookedFor)
{
    WalkRules r;
    r.homePath = "/home/u";
    r.mailRoot = "/Library/Mail";
    r.mailStoreVersion = 10;
    EXPECT_EQ(missingSourceName("IMAP-big@example.org", r), "/home/u/Library/Mail/V10/IMAP-big@example.org");
    r.mailStoreVersion = 0;
    EXPECT_EQ(missingSourceName("IMAP-big@example.org", r), "no Mail store was found under /home/u/Library/Mail");
    r.mailRoot = "/Library/Mail/V2";
    EXPECT_EQ(missingSourceName("IMAP-big@example.org", r), "/home/u/Library/Mail/V2/IMAP-big@example.org");
    r.mailRoot = "/Library/Mail";
    r.mailboxesState = 1;
    // In mailboxes mode the source already carries its version folder, so it is appended directly.
    EXPECT_EQ(missingSourceName("V10/IMAP-big@example.org/INBOX.mbox", r),
              "/home/u/Library/Mail/V10/IMAP-big@example.org/INBOX.mbox");
}

// Unlike missingSourceName, version 0 here just leaves the version folder out.
TEST(SourceWalk, SourcePathFollowsModeAndStoreVersion)
{
    WalkRules r;
    r.homePath = "/home/u";
    r.mailRoot = "/Library/Mail";
    r.mailStoreVersion = 8;
    EXPECT_EQ(sourcePath("IMAP-a", r), "/home/u/Library/Mail/V8/IMAP-a");
    r.mailStoreVersion = 0;
    EXPECT_EQ(sourcePath("IMAP-a", r), "/home/u/Library/Mail/IMAP-a");
    r.mailboxesState = 1;
    r.mailStoreVersion = 10;
    EXPECT_EQ(sourcePath("V10/IMAP-a/INBOX.mbox", r), "/home/u/Library/Mail/V10/IMAP-a/INBOX.mbox");
    r.mboxMode = 1;
    // In mbox mode an absolute path is kept, and a leading "~" becomes homePath.
    EXPECT_EQ(sourcePath("/data/old.mbox", r), "/data/old.mbox");
    EXPECT_EQ(sourcePath("~/old.mbox", r), "/home/u/old.mbox");
}

// The home path and the root are dropped, along with the mailbox suffix and everything below the
// mailbox. Under a root ending in V2 the IMAP- or POP- prefix is dropped as well, while under the
// plain root the version folder and the prefix stay. The home path alone gives an empty name.
TEST(SourceWalk, MailboxNameDropsHomeRootAndAccountPrefix)
{
    struct Case { QString path, root, want; };
    const Case cases[] = {
        {"/home/u/Library/Mail/V10/IMAP-acct/INBOX.mbox/Messages/1.emlx", "/Library/Mail", "V10/IMAP-acct/INBOX"},
        {"/home/u/Library/Mail/V2/IMAP-acct/INBOX.mbox/Messages/1.emlx", "/Library/Mail/V2", "acct/INBOX"},
        {"/home/u/Library/Mail/V2/POP-me/Sent.imapmbox/1.emlx", "/Library/Mail/V2", "me/Sent"},
        {"/home/u/mail/old.mbox", "/Library/Mail", "mail/old"},
        {"/home/u", "/Library/Mail", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mailboxNameFromPath(c.path, "/home/u", c.root), c.want) << c.path.toStdString();
}

// Summary lines each end in a newline, the counts line joins its fields with four spaces, and any
// status text comes after every count.
TEST(RunLogs, SummaryAndLastingLogFormats)
{
    EXPECT_EQ(runSummary(9, 6, 3), "Processed: 9\nArchived: 6\nDuplicates: 3\n");
    const QDateTime t(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    EXPECT_EQ(logDateText(t), "2024-05-01 09:30:00 +0000");
    EXPECT_EQ(runCountsLine(9, 6, 3), "Processed: 9    Archived: 6    Duplicates: 3");
    // A chosen date window says how many messages it left out.
    EXPECT_EQ(runSummary(1, 0, 1, {4}), "Processed: 1\nArchived: 0\nDuplicates: 1\nOutside the chosen dates: 4\n");
    EXPECT_EQ(runSummary(1, 1, 0, {0}), "Processed: 1\nArchived: 1\nDuplicates: 0\nOutside the chosen dates: 0\n");
    EXPECT_EQ(runCountsLine(1, 0, 1, {}, {4}),
              "Processed: 1    Archived: 0    Duplicates: 1    Outside the chosen dates: 4");
    EXPECT_EQ(runCountsLine(0, 0, 0, "Cancelled", {2}),
              "Processed: 0    Archived: 0    Duplicates: 0    Outside the chosen dates: 2    Cancelled");
    // Files that could not be read, and import files kept, are told only when there are any.
    EXPECT_EQ(runSummary(2, 1, 0, {std::nullopt, 1, 2}),
              "Processed: 2\nArchived: 1\nDuplicates: 0\nFiles that could not be read: 1\n"
              "Files kept in the import folder: 2\n");
    EXPECT_EQ(runCountsLine(3, 0, 0, "Failed: database or disk is full", {std::nullopt, 0, 1}),
              "Processed: 3    Archived: 0    Duplicates: 0    Files kept in the import folder: 1    "
              "Failed: database or disk is full");
    // The first argument is set into the heading sentence; with an empty second argument only the
    // heading and a blank line remain.
    EXPECT_EQ(duplicatesLogText("D", ""),
              "During the D archive, the following duplicate emails were found to already be in the database and "
              "were therefore skipped:\n\n");
}
