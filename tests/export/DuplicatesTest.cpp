// The duplicates finder in list and delete mode.
#include "MaintenanceFixture.h"

#include <QAbstractButton>
#include <QButtonGroup>

namespace {

// Adds rows with ids chosen by the test, then runs the duplicates finder in list or delete mode
// and reads back the dates it lists.
class DuplicatesTest : public MaintenanceTest {
protected:
    // Every row gets the same sender, recipient and body 'b' and an empty mailto, so two rows
    // differ only in date, subject, mailbox and attachment count. The id is given rather than left
    // to the database, so tests can place ids out of insertion order.
    void add(qint64 id, const QString& date, const QString& subject = "Invoice", const QString& mailbox = "INBOX",
             int numAttach = 0)
    {
        // ASSERT_EQ in a void helper only ends this helper on failure; the calling test goes on.
        ASSERT_EQ(c().archiveDb.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,"
                                     "numAttach) VALUES(?,?,'ann@example.org','bob@example.org',?,'b',?,'',?)",
                                     {id, date, subject, mailbox, numAttach}),
                  SQLITE_OK);
    }
    // Button 0 of the mode group selects deleting and button 1 selects listing: each test that
    // passes true expects rows gone. The mode is checked before the two controller calls that do
    // the run.
    void run(bool deleting)
    {
        c().deleteDupsMatrix->button(deleting ? 0 : 1)->setChecked(true);
        c().doCheckDups();
        c().checkDups();
    }
    // These are the list's date texts in list order, as shown to the user, so a tag marker '*' is
    // included.
    std::vector<QString> dates() const
    {
        std::vector<QString> out;
        for (const Emailrow& r : controller->resultRows) out.push_back(r.emailDate);
        return out;
    }
};

// Ids 5, 9 and 12 share date and subject while mailbox and attachment count differ, so those two
// fields do not split a group. Id 13 stands alone. Listing deletes nothing, so the database still
// counts 4 while the list counts 3.
TEST_F(DuplicatesTest, AGroupIsListedLowestIdFirstThenFromTheHighestDownEachWithItsOwnValues)
{
    add(5, "2024-01-03 10:15:00", "Invoice", "INBOX", 1);
    add(9, "2024-01-03 10:15:00", "Invoice", "Archive", 2);
    add(12, "2024-01-03 10:15:00", "Invoice", "Old", 0);
    add(13, "2024-01-03 10:15:01");  // a second later: not a copy
    addTags(9);
    // With these two settings the stored "2024-01-03 10:15:00" is shown as "03.01.2024 10:15:00".
    // Id 9 has a tags row, so its date gets the trailing '*'.
    c().dateFormat = 2;
    c().separator = 2;
    run(false);
    EXPECT_EQ(listedIds(), std::vector<int>({5, 12, 9}));
    EXPECT_EQ(c().resultIds, QStringList({"5", "12", "9"}));
    EXPECT_EQ(dates(), std::vector<QString>({"03.01.2024 10:15:00", "03.01.2024 10:15:00", "03.01.2024 10:15:00*"}));
    EXPECT_EQ(c().resultRows[1].emailMailbox, "Old");
    EXPECT_EQ(c().resultRows[1].emailAtch, 0);
    EXPECT_EQ(c().resultRows[2].emailAtch, 2);
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "3 emails in this list.");
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "4 emails in the database.");
    EXPECT_EQ(c().storePanel->windowTitle(), "Duplicate emails found in " + home.file("archive.db"));
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_FALSE(c().dupsPanel->isVisible());
    EXPECT_EQ(count("SELECT count(*) FROM email"), 4);
}

// Each copy has one row in each of the four tables, so rowsOf reads {1,1,1,1} for a whole message
// and {0,0,0,0} once it is gone. Three copies less the one kept gives the 2 in the alert.
TEST_F(DuplicatesTest, DeleteModeKeepsTheLowestIdAndDeletesTheOthersWhole)
{
    for (qint64 id : {5, 9, 12}) {
        add(id, "2024-01-03 10:15:00");
        addAttachment(id, "a.pdf", 3, "abc");
        addTags(id);
        addRaw(id, "raw");
    }
    run(true);
    EXPECT_EQ(listedIds(), std::vector<int>({5}));
    EXPECT_EQ(c().resultIds, QStringList({"5"}));
    EXPECT_EQ(rowsOf(5), std::vector<int>({1, 1, 1, 1}));
    EXPECT_EQ(rowsOf(9), std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(rowsOf(12), std::vector<int>({0, 0, 0, 0}));
    ASSERT_EQ(platform.alertTitles(), QStringList({"Duplicates were deleted"}));
    EXPECT_EQ(platform.alerts[0].text, "2 duplicate emails have been deleted from the database.");
    EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);  // a success, not an error
    // After a run both the mode and the deleted counter read 0 again.
    EXPECT_EQ(c().deleteDupsMode, 0);
    EXPECT_EQ(c().deletedDupsCount, 0);
}

// Equal sender, recipient, subject and date make a group; only a true copy of the message kept goes.
TEST_F(DuplicatesTest, DeleteModeTakesOutOnlyTrueCopiesAndListsTheOthersWithTheirGroup)
{
    // The Message-ID goes into the headings field. An empty attachment name means the message has
    // no attachment.
    struct Message {
        QString body, messageId;
        QString attachmentName;
        QByteArray attachment;
    };
    // `what` names the case in a failure message. `deleted` tells whether the second message
    // should be gone after the run.
    struct Case {
        const char* what;
        QString subject;
        Message kept, other;
        bool deleted;
    };
    // Both messages of a case share date, subject, sender and recipient, so they always group.
    // Only the three true-copy cases, where body and attachment match and the Message-IDs do not
    // differ, expect a deletion. A body differing only in letter case, or equal content under two
    // Message-IDs, stays.
    const Case cases[] = {
        {"a scan with another page", "Scanned document", {"", "p1@scan", "scan.pdf", "%PDF page 1"},
         {"", "p2@scan", "scan.pdf", "%PDF page 2"}, false},
        {"a scan with another page, no Message-IDs", "Scanned document", {"", "", "scan.pdf", "%PDF page 1"},
         {"", "", "scan.pdf", "%PDF page 2"}, false},
        {"April beside March", "Your invoice", {"See attached.", "03@shop", "invoice-2024-03.pdf", "%PDF"},
         {"See attached.", "04@shop", "invoice-2024-04.pdf", "%PDF"}, false},
        {"April beside March, no Message-IDs", "Your invoice", {"See attached.", "", "invoice-2024-03.pdf", "%PDF"},
         {"See attached.", "", "invoice-2024-04.pdf", "%PDF"}, false},
        {"another build", "CI report", {"Build 101 passed", "101@ci", "", {}}, {"Build 102 FAILED", "102@ci", "", {}},
         false},
        {"another build, no Message-IDs", "CI report", {"Build 101 passed", "", "", {}},
         {"Build 102 FAILED", "", "", {}}, false},
        {"another body in letter case only", "CI report", {"Build passed", "", "", {}}, {"BUILD PASSED", "", "", {}},
         false},
        {"the same content under other Message-IDs", "Hello", {"Hi", "a@x", "a.pdf", "x"}, {"Hi", "b@x", "a.pdf", "x"},
         false},
        {"a true copy", "Hello", {"Hi", "a@x", "a.pdf", "x"}, {"Hi", "a@x", "a.pdf", "x"}, true},
        {"a true copy without Message-IDs", "Hello", {"Hi", "", "a.pdf", "x"}, {"Hi", "", "a.pdf", "x"}, true},
        {"a true copy with a Message-ID on one side", "Hello", {"Hi", "a@x", "", {}}, {"Hi", "", "", {}}, true},
    };
    // Ids come from the database. The attachment's byte count is passed as its encode value.
    // Headings are written only when a Message-ID is given.
    const auto addOne = [this](const QString& date, const QString& subject, const Message& m) {
        const qint64 id = MaintenanceTest::addMessage(date, "ann@example.org", "bob@example.org", subject, m.body);
        if (!m.messageId.isEmpty()) {
            EXPECT_EQ(c().archiveDb.exec("UPDATE email SET headings=? WHERE id=?",
                                         {"From: ann@example.org\nMessage-ID: <" + m.messageId + ">\n", id}),
                      SQLITE_OK);
        }
        if (!m.attachmentName.isEmpty()) addAttachment(id, m.attachmentName, int(m.attachment.size()), m.attachment);
        return id;
    };
    // `n` numbers the days of the case dates. `deleted` counts the rows expected to go, for the
    // alert text.
    int n = 0, deleted = 0;
    std::vector<qint64> keptIds;
    for (const Case& k : cases) {
        // The first case gets "2024-04-01 08:00:00" and the eleventh "2024-04-11 08:00:00", so no
        // two cases share a date or a group.
        const QString date = QStringLiteral("2024-04-%1 08:00:00").arg(++n, 2, 10, QLatin1Char('0'));
        // The kept message is inserted first, so it has the lower id of its pair.
        keptIds.push_back(addOne(date, k.subject, k.kept));
        const qint64 other = addOne(date, k.subject, k.other);
        if (k.deleted)
            ++deleted;
        else
            keptIds.push_back(other);
    }
    // In a group of three, the third is a copy of the second, which is no copy of the first.
    const QString date = "2024-05-01 08:00:00";
    keptIds.push_back(addOne(date, "CI report", {"Build 101 passed", "", "", {}}));
    keptIds.push_back(addOne(date, "CI report", {"Build 102 FAILED", "", "", {}}));
    // This third row is left out of keptIds because, as a copy of the second, it is expected to be
    // deleted.
    addOne(date, "CI report", {"Build 102 FAILED", "", "", {}});
    ++deleted;

    run(true);
    // Resetting `n` rebuilds the same dates as the insert loop.
    n = 0;
    for (const Case& k : cases) {
        const QString date = QStringLiteral("2024-04-%1 08:00:00").arg(++n, 2, 10, QLatin1Char('0'));
        // A deleted case leaves 1 row on its date, and any other case leaves 2.
        EXPECT_EQ(count("SELECT count(*) FROM email WHERE date_fld=?", {date}), k.deleted ? 1 : 2) << k.what;
    }
    ASSERT_EQ(platform.alertTitles(), QStringList({"Duplicates were deleted"}));
    // Three true-copy cases plus the copy in the group of three give "4 duplicate emails...".
    EXPECT_EQ(platform.alerts[0].text, QStringLiteral("%1 duplicate emails have been deleted from the database.").arg(deleted));
    // keptIds is in insertion order, and the comparison with the ascending storedIds relies on ids
    // rising as rows are inserted.
    std::vector<int> stored(keptIds.begin(), keptIds.end());
    EXPECT_EQ(storedIds(), stored);
    // Every message here has a twin: each that stays is listed, the one kept of a true copy too.
    std::vector<int> listed = listedIds();
    // The list is ordered by group, not by id, so it is sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, stored);
    // Deleted messages take their attachment rows with them.
    EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE id NOT IN (SELECT id FROM email)"), 0);
}

// Grouping uses exact text: letter case splits Invoice, INVOICE and invoice, and '%' is no
// wildcard. The short date "2024" and the empty date have one row each. With no group, delete mode
// still reports 0 and the list is empty.
TEST_F(DuplicatesTest, SubjectsAndDatesMustBeEqualTexts)
{
    add(1, "2024-01-03 10:15:00", "Invoice");
    add(2, "2024-01-03 10:15:00", "INVOICE");
    add(3, "2024-01-03 10:15:00", "invoice");
    add(4, "2024-01-03 10:15:00", "Inv%");
    add(5, "2024", "short");
    add(6, "", "none");
    run(true);
    EXPECT_TRUE(c().resultRows.empty());
    EXPECT_EQ(count("SELECT count(*) FROM email"), 6);
    EXPECT_EQ(platform.alerts[0].text, "0 duplicate emails have been deleted from the database.");
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "0 emails in this list.");
}

// A subject whose field was folded keeps its folding white space as stored: copies group with each run of it
// as one space, and a true copy among them is deleted.
TEST_F(DuplicatesTest, SubjectsFoldedOrOnOneLineGroupTogether)
{
    // Ids 1, 2 and 3 differ only in runs of spaces and tabs, so they group. The '!' of id 4 and
    // the missing spaces of id 5 keep those two apart. Ids 6 and 7 form a second group.
    add(1, "2024-01-03 10:15:00", "Meeting on\tMonday");
    add(2, "2024-01-03 10:15:00", "Meeting on Monday");
    add(3, "2024-01-03 10:15:00", "Meeting  on \t Monday");
    add(4, "2024-01-03 10:15:00", "Meeting on Monday!");
    add(5, "2024-01-03 10:15:00", "MeetingonMonday");
    add(6, "2024-01-04 10:15:00", "Re:\tNotes");
    add(7, "2024-01-04 10:15:00", "Re: Notes");
    run(false);
    // Each group is listed lowest id first, then from the highest down: 1, 3, 2. Groups come in
    // the order of their lowest id.
    EXPECT_EQ(listedIds(), std::vector<int>({1, 3, 2, 6, 7}));
    // The same rows are run again in delete mode. Bodies and addresses are equal, so 2, 3 and 7
    // are true copies, which gives the 3 in the alert.
    run(true);
    EXPECT_EQ(storedIds(), std::vector<int>({1, 4, 5, 6}));
    EXPECT_EQ(platform.alerts.back().text, "3 duplicate emails have been deleted from the database.");
    EXPECT_EQ(listedIds(), std::vector<int>({1, 6}));
}

TEST_F(DuplicatesTest, ShortDatesAndGroupsOfFourComeInOrderOfTheirLowestId)
{
    // The four rows share the date "2024" and the default subject. Inserted as 20, 3, 11, 7, they
    // are listed as 3, 20, 11, 7. The empty-date group's lowest id 2 puts it before them.
    for (qint64 id : {20, 3, 11, 7}) add(id, "2024");
    add(2, "", "empty");
    add(30, "", "empty");
    run(false);
    EXPECT_EQ(listedIds(), std::vector<int>({2, 30, 3, 20, 11, 7}));
}

TEST_F(DuplicatesTest, AFailedDeleteLeavesTheRestOfItsGroupAndGoesOnWithTheNext)
{
    for (qint64 id : {5, 9, 12}) {
        add(id, "2024-01-03 10:15:00");
        addRaw(id, "raw");
    }
    add(20, "2024-02-01 00:00:00", "Other");
    add(21, "2024-02-01 00:00:00", "Other");
    // The trigger stops only the origemail delete of id 12. Ids 5 and 9 both survive while 21
    // goes, so the failure ends work on that group only. The 1 in the alert is id 21.
    failOn("origemail", "DELETE", "old.id=12");
    run(true);
    ASSERT_EQ(platform.alertTitles(), QStringList({"SQL Error", "Duplicates were deleted"}));
    EXPECT_EQ(platform.alerts[0].text, "SQL Error: injected failure");
    EXPECT_EQ(platform.alerts[1].text, "1 duplicate emails have been deleted from the database.");
    // Id 12 never had attachment or tags rows, so {1,0,0,1} is all of it.
    EXPECT_EQ(rowsOf(12), std::vector<int>({1, 0, 0, 1}));  // whole again after the failure
    EXPECT_EQ(count("SELECT count(*) FROM email WHERE id IN (5,9)"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM email WHERE id=21"), 0);
    // The twins still stored stay listed with the message kept.
    EXPECT_EQ(listedIds(), std::vector<int>({5, 12, 9, 20}));
}

// The trigger rolls back the whole transaction on deleting id 21, so the test does not fix how
// much was deleted. Instead it checks that list, counts and alert agree with what remains.
TEST_F(DuplicatesTest, AnErrorThatEndsTheTransactionLeavesListCountAndAlertAsTheArchiveIs)
{
    for (qint64 id : {5, 9, 12}) add(id, "2024-01-03 10:15:00");
    for (qint64 id : {20, 21}) add(id, "2024-02-01 00:00:00", "Other");
    for (qint64 id : {30, 31}) add(id, "2024-03-01 00:00:00", "Third");
    endTransactionOn("email", "DELETE", "old.id=21");
    run(true);
    ASSERT_EQ(platform.alertTitles(), QStringList({"SQL Error", "Duplicates were deleted"}));
    EXPECT_EQ(platform.alerts[0].text, "SQL Error: the disk gave up");
    // Seven rows were added: 3 + 2 + 2.
    const int deleted = 7 - int(storedIds().size());
    EXPECT_EQ(platform.alerts[1].text,
              QStringLiteral("%1 duplicate emails have been deleted from the database.").arg(deleted));
    // Every message of a group that is still there is listed, and no other.
    std::vector<int> listed = listedIds();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, storedIds());
    EXPECT_EQ(c().storeUi->listCountTextField->text(), QStringLiteral("%1 emails in this list.").arg(listed.size()));
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), storedCountText());
    EXPECT_FALSE(c().archiveDb.inTransaction());
}

TEST_F(DuplicatesTest, AFailedWalkIsReportedAndTheConnectionStaysOpen)
{
    add(1, "2024-01-03 10:15:00");
    // Without the tags table the run fails. It is in list mode, so the one row must stay.
    ASSERT_EQ(c().archiveDb.exec("DROP TABLE tags"), SQLITE_OK);
    run(false);
    ASSERT_EQ(platform.alertTitles(), QStringList({"SQL Error"}));
    EXPECT_TRUE(c().archiveDb.isOpen());
    EXPECT_EQ(count("SELECT count(*) FROM email"), 1);
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

}  // namespace
