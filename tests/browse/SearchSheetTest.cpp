// The search sheet as the user drives it: its two modes, Search, the quick picks, the attachment-type sheet,
// the tag filters, the drop-downs, the category pop-ups and the resets.
#include "browse/SearchSql.h"

#include "HangGuard.h"
#include "SearchTestArchive.h"
#include "ui_ProgressPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace {
// Every item text of a combo box, in order.
QStringList items(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}
// The six date pop-ups in order: begin month, day, year, then end month, day, year.
QStringList dateTitles(Ui::retrievePanel& ui)
{
    return {ui.beginMo->currentText(), ui.beginDa->currentText(), ui.beginYr->currentText(),
            ui.endMo->currentText(),   ui.endDa->currentText(),   ui.endYr->currentText()};
}
}  // namespace

class SearchSheetTest : public SearchArchiveTest {
protected:
    // Creates views 1..n, each holding emails 2 and 3 with every column a search reads, and sets
    // the count so listView<n> is the newest.
    void makeListViews(int n)
    {
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(c().archiveDb.exec(QString("CREATE VIEW listView%1 AS SELECT id,from_fld,to_fld,subj_fld,date_fld,"
                                                 "mailbox,body_fld,numAttach,attachNames,attachText,headings FROM email "
                                                 "WHERE id IN (2,3)")
                                             .arg(i)),
                      SQLITE_OK);
        c().listViewCount = n;
    }
};

TEST_F(SearchSheetTest, WholeArchiveSearchDropsTheListViewsAndListsTheMatches)
{
    addEmail(1, "2024-01-01 10:00:00", "bob@example.com");
    addEmail(2, "2024-01-02 10:00:00", "ann@example.com");
    addEmail(3, "2024-01-03 10:00:00", "bob@example.com");
    // Two old views and the within-results flag set before Search, to show that opening a
    // whole-archive search drops both.
    makeListViews(2);
    c().searchInList = 1;
    c().storeUi->searchButton->click();
    EXPECT_TRUE(c().retrievePanel->isVisible());
    EXPECT_EQ(c().retrievePanel->windowTitle(), "Search email in " + home.file("archive.db"));
    EXPECT_FALSE(c().retrieveUi->savedSearchesButton->isHidden());
    EXPECT_TRUE(views().isEmpty());
    EXPECT_EQ(c().listViewCount, 0);
    EXPECT_EQ(c().searchInList, 0);

    sheet().searchTextField1->setText("bob");
    // With a limit of 1, only the older of bob's two emails, id 1, is listed, since the order is
    // date ascending.
    c().limitSearchState = 1;
    c().limitSearchSize = "1";
    sheet().retrieveEmailsButton->click();
    EXPECT_FALSE(c().retrievePanel->isVisible());
    const QString query = c().searchSelect + c().searchWhere;
    // NULL mailboxes are read as ''; the empty table list leaves two spaces before WHERE.
    EXPECT_EQ(query.toStdString(),
              "SELECT email.id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),"
              "numAttach FROM email  WHERE (from_fld LIKE \"%bob%\") ORDER BY date_fld ASC LIMIT 1");
    EXPECT_EQ(ids(query), (std::vector<int>{1}));
    // The list holds what that query gives, and its own view is the first one again.
    EXPECT_EQ(c().resultIds, QStringList({"1"}));
    EXPECT_EQ(views(), QStringList({"listView1"}));
    EXPECT_EQ(ids("SELECT id FROM listView1"), (std::vector<int>{1}));
    EXPECT_EQ(c().listViewCount, 1);
    EXPECT_EQ(c().searchInList, 0);
    // After the run the progress count shows "0" and the cancel button is hidden again.
    EXPECT_EQ(c().progressUi->progressTextField->text(), "0");
    EXPECT_TRUE(c().progressUi->parseCancelButton->isHidden());
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(SearchSheetTest, SearchWithinResultsReadsTheNewestViewAndItsListTakesItsPlace)
{
    addEmail(1, "2024-01-01 10:00:00", "bob@example.com");
    addEmail(2, "2024-01-02 10:00:00", "ann@example.com");
    addEmail(3, "2024-01-03 10:00:00", "bob@example.com");
    makeListViews(2);
    sheet().searchTextField3->setText("left over");
    // The button is enabled by hand so the click reaches the controller; opening within results
    // hides the saved-searches button, sets the flag and clears leftover criterion text.
    c().storeUi->listSearchButton->setEnabled(true);
    c().storeUi->listSearchButton->click();
    EXPECT_TRUE(c().retrievePanel->isVisible());
    EXPECT_EQ(c().retrievePanel->windowTitle(), "Search Results List");
    EXPECT_TRUE(c().retrieveUi->savedSearchesButton->isHidden());
    EXPECT_EQ(c().searchInList, 1);
    EXPECT_TRUE(sheet().searchTextField3->text().isEmpty());

    sheet().searchTextField1->setText("bob");
    c().retrieveEmails();
    const QString query = c().searchSelect + c().searchWhere;
    // The search reads listView2, the newest view; of emails 2 and 3 there, only 3 is from bob.
    EXPECT_TRUE(query.contains("FROM listView2 ")) << query.toStdString();
    EXPECT_EQ(c().resultIds, QStringList({"3"}));  // of 2 and 3 in that view, the one from bob
    // The new list is the newest view, in place of the one it was searched in; the search stays in the list.
    EXPECT_EQ(c().listViewCount, 3);
    EXPECT_EQ(c().searchInList, 1);
    EXPECT_EQ(ids("SELECT id FROM listView3"), (std::vector<int>{3}));
    EXPECT_FALSE(views().contains("listView2"));

    // A further search within the results reads that view.
    sheet().searchTextField1->setText("example");
    c().retrieveEmails();
    // The next search reads listView3, where the previous list went, and the count moves to 4.
    EXPECT_TRUE((c().searchSelect + c().searchWhere).contains("FROM listView3 "));
    EXPECT_EQ(c().resultIds, QStringList({"3"}));
    EXPECT_EQ(c().listViewCount, 4);
}

// The sheet opens with the keyboard in the first criterion's text, for a new search and within the results,
// also when it was left elsewhere the time before.
TEST_F(SearchSheetTest, TheSheetOpensOnTheFirstCriterionsText)
{
    addEmail(1, "2024-01-01 10:00:00");
    // The store window is shown so the sheet can become the active window and take the keyboard.
    c().storePanel->show();
    for (QAbstractButton* open : {static_cast<QAbstractButton*>(c().storeUi->searchButton),
                                  static_cast<QAbstractButton*>(c().storeUi->listSearchButton)}) {
        SCOPED_TRACE(open->text().toStdString());
        open->setEnabled(true);
        open->click();
        // The wait for the sheet to become active is bounded by the hang guard, so a sheet that
        // never opens fails the test instead of stalling it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(c().retrievePanel, kHangGuardMs));
        EXPECT_EQ(QApplication::focusWidget(), sheet().searchTextField1);
        // Focus is moved to another field before Cancel, so the next round opens from focus left
        // elsewhere.
        sheet().searchTextField4->setFocus();
        sheet().cancelRetrieveButton->click();
        EXPECT_FALSE(c().retrievePanel->isVisible());
    }
    c().storePanel->hide();
}

TEST_F(SearchSheetTest, WhileARunIsGoingEveryActionDoesNothing)
{
    addEmail(1, "2024-01-01 10:00:00");
    makeListViews(1);
    // A nonzero processedCount is treated as a run in progress; each call below must return
    // without touching views, panels, SQL text or alerts.
    c().processedCount = 5;
    c().sqlString = "unchanged";
    c().retrieveFromDB();
    c().retrieveFromList();
    EXPECT_FALSE(c().retrievePanel->isVisible());
    EXPECT_EQ(views(), QStringList({"listView1"}));
    EXPECT_EQ(c().searchInList, 0);
    c().retrieveEmails();
    c().editSqlString();
    c().savedSearchesFromSheet();
    c().browseDatabase();
    c().browseBySize();
    c().setMailboxField();
    c().statisticsReport();
    c().doStatsReport();
    EXPECT_EQ(c().sqlString, "unchanged");
    EXPECT_EQ(views(), QStringList({"listView1"}));
    EXPECT_FALSE(c().SQLPanel->isVisible());
    EXPECT_FALSE(c().savedSearchesPanel->isVisible());
    EXPECT_FALSE(c().statsPanel->isVisible());
    EXPECT_FALSE(c().statsWindow->isVisible());
    // No mailbox items show that setMailboxField did not fill the drop-down.
    EXPECT_EQ(c().retrieveUi->mailboxesButton->count(), 0);
    EXPECT_EQ(c().processedCount, 5);
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(SearchSheetTest, FailedOpenStopsTheSearchAndClearsTheFlag)
{
    c().settingsUi->dbPath->setText(home.write("junk.db", QByteArray(4096, 'x')));
    c().sqlString = "before";
    c().retrieveFromDB();
    // Only one alert appears, so retrieveEmails after the failed open adds none and leaves
    // sqlString as it was.
    c().retrieveEmails();
    ASSERT_EQ(platform.alertTitles(), QStringList({"Open Failed"}));
    EXPECT_EQ(c().parseCancelled, 0);
    EXPECT_EQ(c().sqlString, "before");
}

TEST_F(SearchSheetTest, QuickPicksUseTheLocalDate)
{
    // The zone is saved and then restored with tzset at the end, so later tests keep their own
    // zone; only EXPECTs come between, so the restore always runs.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    // 02:00 UTC on the 4th of March is still the 3rd in New York.
    c().searchUi->now = [] { return QDateTime(QDate(2024, 3, 4), QTime(2, 0), Qt::UTC); };
    // Today in New York is 3 March; the week is the seven days ending then, 26 February through 3
    // March, since 2024 is a leap year; the year pick leaves months and days at "All".
    c().doDay();
    EXPECT_EQ(dateTitles(sheet()), QStringList({"03", "03", "2024", "03", "03", "2024"}));
    c().doWeek();
    EXPECT_EQ(dateTitles(sheet()), QStringList({"02", "26", "2024", "03", "03", "2024"}));
    c().doYear();
    EXPECT_EQ(dateTitles(sheet()), QStringList({"All", "All", "2024", "All", "All", "2024"}));
    // A time with no zone is read as local time; the month pick covers February, and the SQL ends
    // it on the 29th at 23:59:59 because 2024 is a leap year.
    c().searchUi->now = [] { return QDateTime(QDate(2024, 2, 10), QTime(12, 0)); };
    c().doMonth();
    EXPECT_EQ(dateTitles(sheet()), QStringList({"02", "All", "2024", "02", "All", "2024"}));
    c().makeSearchSQL();
    EXPECT_TRUE(c().searchWhere.startsWith("WHERE date_fld >= \"2024-02-01 00:00:00\" AND date_fld <= \"2024-02-29 23:59:59\""))
        << c().searchWhere.toStdString();
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST_F(SearchSheetTest, AttachmentTypeSheetTurnsTheAttachmentBoxOn)
{
    Ui::attchTypeSheet& types = c().searchUi->attchType;
    // A type left checked from before, to show that opening the sheet clears it.
    types.docsTypeCheck->setChecked(true);
    sheet().attchTypesButton->click();
    EXPECT_TRUE(c().attchTypeSheet->isVisible());
    EXPECT_FALSE(types.docsTypeCheck->isChecked());  // opening clears the previous choice
    types.setAttchTypesButton->click();              // no type: the box stays as it was
    EXPECT_FALSE(sheet().onlyAttachCheck->isChecked());
    EXPECT_FALSE(c().attchTypeSheet->isVisible());

    // Checking a type and setting it turns on the attachments-only box and the onlyAttachments
    // flag.
    c().doAttchTypes();
    types.graphicsTypeCheck->setChecked(true);
    c().setAttchTypes();
    EXPECT_TRUE(sheet().onlyAttachCheck->isChecked());
    EXPECT_EQ(c().onlyAttachments, 1);

    c().doAttchTypes();
    types.videoTypeCheck->setChecked(true);
    // Cancel unchecks what was checked and closes the sheet.
    types.cancelAttchTypesButton->click();
    EXPECT_FALSE(types.videoTypeCheck->isChecked());
    EXPECT_FALSE(c().attchTypeSheet->isVisible());
}

TEST_F(SearchSheetTest, TagFiltersExcludeEachOther)
{
    // Turning one filter on turns the other off; turning a filter off leaves the other off.
    sheet().withTagsCheck->click();
    EXPECT_EQ(c().withTagsFilter, 1);
    sheet().withoutTagsCheck->click();
    EXPECT_EQ(c().withoutTagsFilter, 1);
    EXPECT_EQ(c().withTagsFilter, 0);
    EXPECT_FALSE(sheet().withTagsCheck->isChecked());
    sheet().withoutTagsCheck->click();  // off: the other stays off
    EXPECT_EQ(c().withoutTagsFilter, 0);
    EXPECT_FALSE(sheet().withTagsCheck->isChecked());
}

TEST_F(SearchSheetTest, MailboxDropDownFillsPerArchiveAndWritesTheFirstEmptyMailboxLine)
{
    addEmail(1, "2024-01-01 10:00:00", "a", "Work");
    addEmail(2, "2024-01-02 10:00:00", "a", "INBOX");
    // An "message.emlx" mailbox is left out, and the others come sorted; categoryList and the
    // progress panel are not touched.
    addEmail(3, "2024-01-03 10:00:00", "a", "message.emlx");
    c().categoryList = {"Kept"};
    c().setMailboxField();
    EXPECT_EQ(items(sheet().mailboxesButton), QStringList({"INBOX", "Work"}));
    EXPECT_EQ(c().categoryList, QStringList({"Kept"}));
    EXPECT_FALSE(c().ProgressPanel->isVisible());

    c().mailboxChosen("Work");  // line 4 is the Mailbox line
    EXPECT_EQ(sheet().searchTextField4->text(), "Work");
    c().mailboxChosen("INBOX");  // no empty Mailbox line left
    EXPECT_EQ(sheet().searchTextField4->text(), "Work");
    pick(sheet().fieldButton7, "Mailbox");
    c().mailboxChosen("INBOX");
    EXPECT_EQ(sheet().searchTextField7->text(), "INBOX");

    // Another archive offers its own mailboxes.
    Database other;
    // other.db is created empty by opening and closing it, then opened through the settings path.
    ASSERT_EQ(other.open(home.file("other.db")), SQLITE_OK);
    other.close();
    c().settingsUi->dbPath->setText(home.file("other.db"));
    c().openDatabase();
    addEmail(1, "2024-01-01 10:00:00", "a", "Elsewhere");
    c().setMailboxField();
    // The drop-down is refilled from the archive now open, not added to.
    EXPECT_EQ(items(sheet().mailboxesButton), QStringList({"Elsewhere"}));
}

TEST_F(SearchSheetTest, KeywordsDropDownRefillsAndReplacesTheField)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    addTag(1, "Work", "beta alpha");
    c().categoryList = {"Kept"};
    c().setKeywordsField();
    // Each distinct keyword text is one item, sorted, and adding a tag refills the list.
    EXPECT_EQ(items(sheet().keywordsButton), QStringList({"beta alpha"}));
    addTag(2, "Work", "alpha");
    c().setKeywordsField();
    EXPECT_EQ(items(sheet().keywordsButton), QStringList({"alpha", "beta alpha"}));
    sheet().searchKeywordsTextField->setText("typed");
    // Choosing an item replaces the typed text rather than adding to it.
    emit sheet().keywordsButton->activated(1);
    EXPECT_EQ(sheet().searchKeywordsTextField->text(), "beta alpha");
    EXPECT_EQ(c().categoryList, QStringList({"Kept"}));
}

TEST_F(SearchSheetTest, CategoryPopUpsHoldNoneAndEachCategoryOnce)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    addEmail(3, "2024-01-03 10:00:00");
    addTag(1, "Work");
    addTag(2, "Home");
    addTag(3, "Work");
    // The tag panel's pop-up is refilled with the sheet's, and both start again at "None".
    c().setCatButton->addItem("Stale");
    c().setCatButton->setCurrentIndex(c().setCatButton->count() - 1);
    c().getCategories();
    // Filling twice gives no repeated items; categories come sorted after "None".
    c().getCategories();
    EXPECT_EQ(items(sheet().searchCatButton), QStringList({"None", "Home", "Work"}));
    EXPECT_EQ(items(c().setCatButton), QStringList({"None", "Home", "Work"}));
    EXPECT_EQ(c().setCatButton->currentText(), "None");
    EXPECT_EQ(c().categoryList, QStringList({"Home", "Work"}));
    c().savePreferences();
    EXPECT_EQ(items(sheet().searchCatButton), QStringList({"None", "Home", "Work"}));
}

TEST_F(SearchSheetTest, CategoryGoesByPositionAndAPickedKeywordTextMatchesWhole)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    addEmail(3, "2024-01-03 10:00:00");
    // A category literally named "None", so the pop-up holds "None" twice.
    addTag(1, "None", "alpha");
    addTag(2, "Work", "alpha beta");
    c().getCategories();
    ASSERT_EQ(items(sheet().searchCatButton), QStringList({"None", "None", "Work"}));
    auto search = [this] {
        c().retrieveFromDB();
        c().retrieveEmails();
        return c().resultIds;
    };
    // The first item is no category; the second is the category that is named so.
    sheet().searchCatButton->setCurrentIndex(1);
    // Index 1 filters on the category named "None" and gives email 1; index 0 filters on nothing
    // and gives all three.
    EXPECT_EQ(search(), QStringList({"1"}));
    sheet().searchCatButton->setCurrentIndex(0);
    EXPECT_EQ(search(), QStringList({"1", "2", "3"}));

    c().setKeywordsField();
    ASSERT_EQ(items(sheet().keywordsButton), QStringList({"alpha", "alpha beta"}));
    emit sheet().keywordsButton->activated(0);
    // A picked keyword text matches the whole stored text: "alpha" gives email 1 but not "alpha
    // beta".
    EXPECT_EQ(search(), QStringList({"1"}));
    // The same text typed is a pattern again.
    sheet().searchKeywordsTextField->selectAll();
    // Typing over the field turns the pick back into a pattern, so "alpha" now also matches "alpha
    // beta".
    QTest::keyClicks(sheet().searchKeywordsTextField, "alpha");
    EXPECT_EQ(search(), QStringList({"1", "2"}));
    // After a reset, text put in the field is no pick either.
    emit sheet().keywordsButton->activated(0);
    c().resetTagSearch();
    sheet().searchKeywordsTextField->setText("alpha");
    EXPECT_EQ(search(), QStringList({"1", "2"}));
}

TEST_F(SearchSheetTest, EntireMessageFillRewritesTheLinesAndResetRestoresThem)
{
    pick(sheet().opsButton1, "AND NOT");
    pick(sheet().tagsAndButton, "AND NOT");
    sheet().searchTextField7->setText("contents");
    sheet().entireMsgTextField->setText("needle");
    c().makeSearchSQL();
    EXPECT_EQ(sheet().searchTextField1->text(), "needle");
    EXPECT_EQ(sheet().searchTextField6->text(), "needle");
    EXPECT_TRUE(sheet().searchTextField7->text().isEmpty());
    EXPECT_EQ(sheet().opsButton1->currentText(), "AND");
    EXPECT_EQ(sheet().opsButton8->currentText(), "OR");
    EXPECT_EQ(c().searchTables, "email,tags");

    pick(sheet().opsButton1, "AND NOT");
    pick(sheet().fieldButton2, "Raw Headings");
    pick(sheet().endYr, "2024");
    sheet().priorityCheck->setChecked(true);
    sheet().onlyAttachCheck->setChecked(true);
    // Reset keeps the first operator and the tags operator but returns the other pop-ups to their
    // defaults and clears every text and check.
    c().resetRetrieve();
    EXPECT_EQ(sheet().opsButton1->currentText(), "AND NOT");  // kept
    EXPECT_EQ(sheet().tagsAndButton->currentText(), "AND NOT");
    EXPECT_EQ(sheet().opsButton2->currentText(), "OR");
    EXPECT_EQ(sheet().opsButton3->currentText(), "AND");
    EXPECT_EQ(sheet().fieldButton2->currentText(), "To");
    EXPECT_EQ(sheet().endYr->currentText(), "All");
    EXPECT_TRUE(sheet().entireMsgTextField->text().isEmpty());
    EXPECT_TRUE(sheet().searchTextField1->text().isEmpty());
    EXPECT_FALSE(sheet().priorityCheck->isChecked());
    EXPECT_FALSE(sheet().onlyAttachCheck->isChecked());
}

TEST_F(SearchSheetTest, CommandsWithoutAButtonAreInTheMenus)
{
    // Both commands are found by object name; By Size is in the Search menu, and the statistics
    // command opens the statistics panel.
    QAction* bySize = c().storePanel->findChild<QAction*>("browseBySize");
    QAction* stats = c().storePanel->findChild<QAction*>("statisticsReport");
    ASSERT_TRUE(bySize);
    ASSERT_TRUE(stats);
    EXPECT_TRUE(c().storeUi->menuSearch->actions().contains(bySize));
    stats->trigger();
    EXPECT_TRUE(c().statsPanel->isVisible());
}
