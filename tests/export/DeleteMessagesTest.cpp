// Deleting listed messages from the list, from the archive, and their attachments.
#include "MaintenanceFixture.h"

#include <QAction>
#include <QTextBrowser>

namespace {

// Fixture whose messages each have a row in all four tables, so a partial delete shows up in the
// counts.
class DeleteMessagesTest : public MaintenanceTest {
protected:
    // Three whole messages: an attachment, tags and a raw source each.
    void threeMessages()
    {
        for (int i = 1; i <= 3; ++i) {
            // Each message gets its own day, 2024-01-01 to 2024-01-03. In this fixture they
            // receive ids 1 to 3, which the tests rely on.
            const qint64 id = addMessage(QStringLiteral("2024-01-0%1 10:00:00").arg(i));
            addAttachment(id, "a.pdf", 3, "abc");
            addTags(id);
            addRaw(id, "From: x\n\nbody");
        }
    }
    // These are the per-table row counts rowsOf gives for one message: the email row first, then
    // attachments, then the two other tables. whole means all present; gone means all removed.
    const std::vector<int> whole{1, 1, 1, 1};
    const std::vector<int> gone{0, 0, 0, 0};
};

TEST_F(DeleteMessagesTest, DeleteSelectedOnADescendingListDeletesTheMappedMessageWholeAndShowsTheNewCount)
{
    threeMessages();
    list({1, 2, 3});
    c().sortDescending = 1;
    select({0});  // the top row shows the last element
    c().deleteSelected();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Delete this email from database");
    EXPECT_EQ(platform.alerts[0].buttons, QStringList({"Delete", "Cancel"}));
    // Only message 3 is deleted, in all four of its tables. Message 1 is untouched.
    EXPECT_EQ(rowsOf(3), gone);
    EXPECT_EQ(rowsOf(1), whole);
    EXPECT_EQ(listedIds(), std::vector<int>({1, 2}));
    EXPECT_EQ(c().resultIds, QStringList({"1", "2"}));
    EXPECT_EQ(c().listCount, 2);
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "2 emails in this list.");
    // Both counts fall to 2, because the list and the archive each lost message 3.
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "2 emails in the database.");
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

TEST_F(DeleteMessagesTest, CancelledDeletesChangeNothing)
{
    threeMessages();
    list({1, 2, 3});
    select({0, 1});
    for (auto run : {&VelloranController::deleteSelected, &VelloranController::deleteAll,
                     &VelloranController::deleteAttachments}) {
        // Answer 1 is the second button, "Cancel".
        platform.alertAnswers.enqueue(1);
        (c().*run)();
    }
    EXPECT_EQ(platform.alerts.size(), 3);
    for (int id : {1, 2, 3}) EXPECT_EQ(rowsOf(id), whole);
    EXPECT_EQ(listedIds(), std::vector<int>({1, 2, 3}));
}

TEST_F(DeleteMessagesTest, ConfirmationsNameTheNumberOfMessagesAndDefaultToCancel)
{
    threeMessages();
    struct Case {
        void (VelloranController::*run)();
        std::vector<int> rows;
        const char* text;
    };
    const Case cases[] = {
        {&VelloranController::deleteSelected, {0}, "Do you want to delete the 1 email selected from the database?"},
        {&VelloranController::deleteSelected, {0, 2}, "Do you want to delete the 2 emails selected from the database?"},
        {&VelloranController::deleteAll, {}, "Do you want to delete all 3 emails in this list from the database?"},
        {&VelloranController::deleteAttachments, {1, 2},
         "Do you want to delete the attachments from the database for the 2 emails selected in this list?"},
    };
    for (const Case& k : cases) {
        list({1, 2, 3});
        select(k.rows);
        platform.alerts.clear();
        // Each case cancels, so the same three messages can be listed again for the next case.
        platform.alertAnswers.enqueue(1);
        (c().*k.run)();
        ASSERT_EQ(platform.alerts.size(), 1) << k.text;
        // The text reads "1 email" with no s when one message is selected, and "emails" otherwise.
        EXPECT_EQ(platform.alerts[0].text, k.text);
        EXPECT_EQ(platform.alerts[0].buttons, QStringList({"Delete", "Cancel"})) << k.text;
        // Default button 1 is "Cancel", so pressing Return deletes nothing.
        EXPECT_EQ(platform.alerts[0].defaultButton, 1) << k.text;
    }
    for (int id : {1, 2, 3}) EXPECT_EQ(rowsOf(id), whole);
}

TEST_F(DeleteMessagesTest, WithNothingToActOnTheCommandsAreDisabledAndAskNothing)
{
    threeMessages();
    auto action = [&](const char* name) { return c().storePanel->findChild<QAction*>(name); };
    const char* const selectionCommands[] = {"deleteSelected", "deleteAttachments"};
    list({1, 2, 3});
    c().validateMenus();
    for (const char* name : selectionCommands) EXPECT_FALSE(action(name)->isEnabled()) << name;
    EXPECT_TRUE(action("deleteAll")->isEnabled());
    select({1});
    // Selecting a row enables the two commands without calling validateMenus again.
    for (const char* name : selectionCommands) EXPECT_TRUE(action(name)->isEnabled()) << name;
    list({});
    c().validateMenus();
    EXPECT_FALSE(action("deleteAll")->isEnabled());

    // Reached some other way, they still ask nothing and change nothing.
    list({1, 2, 3});
    // These calls happen with no selection, and the last with an empty list. They must return
    // without asking or deleting.
    c().deleteSelected();
    c().deleteAttachments();
    list({});
    c().deleteAll();
    EXPECT_TRUE(platform.alerts.isEmpty());
    for (int id : {1, 2, 3}) EXPECT_EQ(rowsOf(id), whole);

    // Removing nothing from the list leaves the counts as they are.
    list({1, 2, 3});
    // Sets the archive count text first, so it can be seen that deleteFromList leaves it
    // unchanged.
    c().showDatabaseCount();
    c().deleteFromList();
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "3 emails in this list.");
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "3 emails in the database.");
}

TEST_F(DeleteMessagesTest, DeleteFromListKeepsTheArchive)
{
    threeMessages();
    list({1, 2, 3});
    select({0, 2});
    // Rows 0 and 2 hold messages 1 and 3. They leave the list and resultIds with no confirmation,
    // and the archive keeps them.
    c().deleteFromList();
    EXPECT_EQ(listedIds(), std::vector<int>({2}));
    EXPECT_EQ(c().resultIds, QStringList({"2"}));
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "1 emails in this list.");
    for (int id : {1, 2, 3}) EXPECT_EQ(rowsOf(id), whole);
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(DeleteMessagesTest, AFailureMidwayLeavesTheFailingMessageWholeAndDropsTheDeletedOnesFromTheList)
{
    threeMessages();
    // Messages are deleted one at a time. Deleting message 2's raw source fails, after its other
    // rows were already removed.
    failOn("origemail", "DELETE", "old.id=2");
    list({1, 2, 3});
    select({0, 1, 2});
    // Message 1 is deleted. The failure on message 2 undoes message 2's deletes and stops the run
    // before message 3.
    c().deleteSelected();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Delete this email from database", "SQL Error"}));
    EXPECT_EQ(platform.alerts[1].text, "SQL Error: injected failure");
    EXPECT_EQ(rowsOf(1), gone);
    EXPECT_EQ(rowsOf(2), whole);  // its email, attachment and tags rows went back in with the failure
    EXPECT_EQ(rowsOf(3), whole);
    EXPECT_EQ(listedIds(), std::vector<int>({2, 3}));
    EXPECT_EQ(c().resultIds, QStringList({"2", "3"}));
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

TEST_F(DeleteMessagesTest, DeleteAllEmptiesTheListAndTheViewAndKeepsUnlistedMessages)
{
    threeMessages();
    // This message is never listed. It has only its email row, which is why it counts as {1, 0, 0,
    // 0}.
    const qint64 other = addMessage("2024-02-01 10:00:00");
    list({3, 1, 2});
    c().storeUi->bodyTextView->setPlainText("shown message");
    c().deleteAll();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Delete Email in Database"}));
    for (int id : {1, 2, 3}) EXPECT_EQ(rowsOf(id), gone);
    EXPECT_EQ(rowsOf(other), std::vector<int>({1, 0, 0, 0}));
    EXPECT_TRUE(c().resultRows.empty());
    EXPECT_TRUE(c().resultIds.isEmpty());
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "0 emails in this list.");
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "1 emails in the database.");
    // The message view is also cleared, because the message it showed may have been deleted.
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().isEmpty());
}

TEST_F(DeleteMessagesTest, DeleteAllStoppedByAFailureKeepsOnlyTheMessagesStillStored)
{
    threeMessages();
    // Deleting message 3's tags fails. Whether anything goes first depends on where message 3
    // falls in display order.
    failOn("tags", "DELETE", "old.id=3");
    list({1, 2, 3});
    c().sortDescending = 1;  // display order: 3, 2, 1
    // Descending order tries message 3 first. It fails at once, so nothing is deleted.
    c().deleteAll();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Delete Email in Database", "SQL Error"}));
    for (int id : {1, 2, 3}) EXPECT_EQ(rowsOf(id), whole);
    EXPECT_EQ(listedIds(), std::vector<int>({1, 2, 3}));

    platform.alerts.clear();
    c().sortDescending = 0;  // display order 1, 2, 3: the first two go
    // Ascending order deletes 1 and 2, then stops at 3.
    c().deleteAll();
    EXPECT_EQ(rowsOf(1), gone);
    EXPECT_EQ(rowsOf(2), gone);
    EXPECT_EQ(rowsOf(3), whole);
    EXPECT_EQ(listedIds(), std::vector<int>({3}));
    EXPECT_EQ(c().resultIds, QStringList({"3"}));
}

TEST_F(DeleteMessagesTest, AnErrorThatEndsTheTransactionLeavesListCountsAndAlertAsTheArchiveIs)
{
    struct Case {
        const char* command;
        void (VelloranController::*run)();
        const char* confirmation;
    };
    const Case cases[] = {
        {"Delete Selected", &VelloranController::deleteSelected, "Delete this email from database"},
        {"Delete All", &VelloranController::deleteAll, "Delete Email in Database"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        // The previous round's trigger is dropped before the tables are emptied, so clearing
        // attachments cannot set it off.
        c().archiveDb.exec("DROP TRIGGER IF EXISTS fail_attachments_DELETE");
        for (const char* t : {"email", "attachments", "tags", "origemail"})
            ASSERT_EQ(c().archiveDb.exec(QStringLiteral("DELETE FROM %1").arg(t)), SQLITE_OK);
        std::vector<qint64> ids;
        for (int i = 1; i <= 6; ++i) {
            ids.push_back(addMessage(QStringLiteral("2024-01-0%1 10:00:00").arg(i)));
            addAttachment(ids.back(), "a.pdf", 3, "abc");
        }
        // When the fourth message's attachment is deleted, the transaction ends with "the disk
        // gave up".
        endTransactionOn("attachments", "DELETE", QStringLiteral("old.id=%1").arg(ids[3]));
        list(ids);
        select({0, 1, 2, 3, 4, 5});
        platform.alerts.clear();
        (c().*k.run)();
        ASSERT_EQ(platform.alertTitles(), QStringList({k.confirmation, "SQL Error"}));
        EXPECT_EQ(platform.alerts[1].text, "SQL Error: the disk gave up");
        // The fourth message keeps its email and attachment rows.
        EXPECT_EQ(rowsOf(ids[3]), std::vector<int>({1, 1, 0, 0}));
        // Wherever the failure stopped the deletes, the list, resultIds and both count texts must
        // agree with what is still stored.
        EXPECT_EQ(listedIds(), storedIds());
        EXPECT_EQ(c().resultIds.size(), qsizetype(storedIds().size()));
        EXPECT_EQ(c().storeUi->listCountTextField->text(), QStringLiteral("%1 emails in this list.").arg(storedIds().size()));
        EXPECT_EQ(c().storeUi->dbCountTextField->text(), storedCountText());
        EXPECT_FALSE(c().archiveDb.inTransaction());
    }
}

TEST_F(DeleteMessagesTest, AnErrorThatEndsTheTransactionLeavesTheAttachmentCountsAsTheArchiveIs)
{
    std::vector<qint64> ids;
    for (int i = 1; i <= 4; ++i) {
        ids.push_back(addMessage(QStringLiteral("2024-01-0%1 10:00:00").arg(i), "a", "b", "s", "x", "INBOX", 1));
        addAttachment(ids.back(), "a.pdf", 3, "abc");
    }
    // Deleting the third message's attachment ends the transaction.
    endTransactionOn("attachments", "DELETE", QStringLiteral("old.id=%1").arg(ids[2]));
    list(ids);
    // Each row is marked as having one attachment, so any count left out of step with the archive
    // would show.
    for (Emailrow& r : c().resultRows) r.emailAtch = 1;
    select({0, 1, 2, 3});
    c().deleteAttachments();
    ASSERT_EQ(platform.alertTitles(), QStringList({"Delete Attachments", "SQL Error"}));
    EXPECT_EQ(platform.alerts[1].text, "SQL Error: the disk gave up");
    EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE id=?", {ids[2]}), 1);
    // For each message, the row's count, numAttach and the number of stored attachments must all
    // agree. It does not matter whether that message's deletion went through.
    for (size_t i = 0; i < ids.size(); ++i) {
        const int stored = count("SELECT count(*) FROM attachments WHERE id=?", {ids[i]});
        EXPECT_EQ(c().resultRows[i].emailAtch, stored) << ids[i];
        EXPECT_EQ(count("SELECT numAttach FROM email WHERE id=?", {ids[i]}), stored) << ids[i];
    }
    EXPECT_FALSE(c().archiveDb.inTransaction());
}

TEST_F(DeleteMessagesTest, DeleteAttachmentsKeepsHtmlNamesAndZeroesTheRowsCounts)
{
    const qint64 id = addMessage("2024-01-01 10:00:00", "a", "b", "s", "x", "INBOX", 2);
    addAttachment(id, "a.pdf", 3, "pdf");
    // Names ending in .html, in either case, are kept. Only a.pdf is removed.
    addAttachment(id, "htmlversion.html", 0, "<p>x</p>", "text/html");
    addAttachment(id, "page.HTML", 0, "<p>y</p>", "text/html");
    const qint64 untouched = addMessage("2024-01-02 10:00:00", "a", "b", "s", "x", "INBOX", 1);
    addAttachment(untouched, "b.pdf", 3, "pdf");
    // Setting attachNames and attachText shows that both are emptied along with the count.
    ASSERT_EQ(c().archiveDb.exec("UPDATE email SET attachNames='a.pdf',attachText='t' WHERE id=?", {id}), SQLITE_OK);
    list({id, untouched});
    c().resultRows[0].emailAtch = 3;
    c().resultRows[1].emailAtch = 1;
    select({0});
    c().deleteAttachments();
    // The second alert with the same title reports that the deletion is done.
    EXPECT_EQ(platform.alertTitles(), QStringList({"Delete Attachments", "Delete Attachments"}));
    EXPECT_EQ(platform.alerts[1].text,
              "The attachments have been deleted from the database for the selected email in the list.");
    EXPECT_EQ(column("SELECT filename_fld FROM attachments WHERE id=? ORDER BY rowid", {id}),
              QStringList({"htmlversion.html", "page.HTML"}));
    EXPECT_EQ(column("SELECT numAttach||'/'||attachNames||'/'||attachText FROM email WHERE id=?", {id}),
              QStringList({"0//"}));
    EXPECT_EQ(c().resultRows[0].emailAtch, 0);
    // The unselected message keeps its count, and its attachment stays stored.
    EXPECT_EQ(c().resultRows[1].emailAtch, 1);
    EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE id=?", {untouched}), 1);
}

TEST_F(DeleteMessagesTest, AFailedAttachmentDeleteLeavesThatMessageAsItWas)
{
    const qint64 id = addMessage("2024-01-01 10:00:00", "a", "b", "s", "x", "INBOX", 1);
    addAttachment(id, "a.pdf", 3, "pdf");
    // Every update of the email table fails. The attachment delete done in the same step is
    // therefore undone, as the stored count below shows.
    failOn("email", "UPDATE");
    list({id});
    c().resultRows[0].emailAtch = 1;
    select({0});
    c().deleteAttachments();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Delete Attachments", "SQL Error"}));
    EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE id=?", {id}), 1);
    // Since the archive did not change, the row's count stays 1.
    EXPECT_EQ(c().resultRows[0].emailAtch, 1);
}

}  // namespace
