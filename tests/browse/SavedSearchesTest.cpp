// Saved searches kept in the user defaults, the Browse default kept in the archive's settings row, and the
// listing by size.
#include "store/PropertyList.h"

#include "SearchTestArchive.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

// Drives the saved-searches panel through its widgets and checks both the defaults file and the
// archive's settings table directly.
class SavedSearchesTest : public SearchArchiveTest {
protected:
    Ui::savedSearchesPanel& panel() { return c().searchUi->saved; }
    // Reads the defaults plist from disk, so checks see what was written rather than the
    // controller's in-memory list; an unreadable file gives an empty list.
    QVariantList storedSearches()
    {
        bool ok = false;
        const QVariant v = PropertyList::readFile(c().prefsPlistPath, &ok);
        return ok ? v.toMap().value("savedSearches").toList() : QVariantList();
    }
    QString storedBrowseName()
    {
        Database db;
        db.open(home.file("archive.db"), SQLITE_OPEN_READONLY);
        QString name = "<none>";
        db.exec("SELECT browseNameString FROM settings", [&](const Row& r) {
            name = QString::fromUtf8(r.bytes(0));
            return 0;
        });
        return name;
    }
    // Fills the name and the SQL text, then clicks Save, as a user would.
    void save(const QString& name, const QString& sql)
    {
        panel().searchNameTextField->setText(name);
        panel().savedSearchTextField->setPlainText(sql);
        panel().saveSearchButton->click();
    }
    // Creates listView<n> and sets the controller's count to n, so the controller takes n as the
    // newest view.
    void makeListView(int n)
    {
        ASSERT_EQ(c().archiveDb.exec(QString("CREATE VIEW listView%1 AS SELECT id FROM email").arg(n)), SQLITE_OK);
        c().listViewCount = n;
    }
    // The map shape a saved search has in the defaults file: searchName and savedSearch.
    static QVariantMap entry(const QString& name, const QString& sql)
    {
        return {{"searchName", name}, {"savedSearch", sql}};
    }
};

TEST_F(SavedSearchesTest, SavingReplacesByNameOrAppendsAndIsReadBackFromTheDefaultsFile)
{
    // With "bob" typed in the first criterion, opening saved searches from the sheet builds the
    // query and shows it in the text field, with an empty name and no entry chosen (index -1).
    c().retrieveFromDB();
    sheet().searchTextField1->setText("bob");
    sheet().savedSearchesButton->click();
    ASSERT_TRUE(c().savedSearchesPanel->isVisible());
    const QString built = c().searchSelect + c().searchWhere;
    EXPECT_TRUE(built.contains("from_fld LIKE \"%bob%\""));
    EXPECT_EQ(panel().savedSearchTextField->toPlainText(), built);
    EXPECT_TRUE(panel().searchNameTextField->text().isEmpty());
    EXPECT_EQ(c().savedSearchIndex, -1);

    // The first save takes the built query text as it was shown.
    panel().searchNameTextField->setText("Bob");
    panel().saveSearchButton->click();
    save("Ann", "SELECT 2");
    // After a save the panel shows the first entry, whichever was saved.
    EXPECT_EQ(panel().searchNameTextField->text(), "Bob");
    EXPECT_EQ(panel().savedSearchTextField->toPlainText(), built);
    EXPECT_EQ(c().savedSearchIndex, 0);
    // Saving "Ann" again replaces its entry in place; the two unnamed saves also match each other
    // by name, so only "SELECT 5" is left, and the list holds three entries.
    save("Ann", "SELECT 3");
    save("", "SELECT 4");
    save("", "SELECT 5");
    EXPECT_EQ(storedSearches(),
              QVariantList({entry("Bob", built), entry("Ann", "SELECT 3"), entry("", "SELECT 5")}));
    EXPECT_EQ(c().savedSearchNames, QStringList({"Bob", "Ann", ""}));
    EXPECT_EQ(c().searchUi->savedSearchesModel->stringList(), QStringList({"Bob", "Ann", ""}));

    // Selecting a row shows that entry.
    panel().savedSearchesTableView->selectRow(1);
    EXPECT_EQ(c().savedSearchIndex, 1);
    EXPECT_EQ(c().currentSearchName, "Ann");
    EXPECT_EQ(panel().savedSearchTextField->toPlainText(), "SELECT 3");

    // The next process reads the same list.
    controller.reset();
    PlatformDouble again;
    VelloranController next(again, {"velloran"});
    next.getPrefs();
    EXPECT_EQ(next.savedSearchNames, QStringList({"Bob", "Ann", ""}));
}

TEST_F(SavedSearchesTest, BrowseRunsItsDefaultAndFallsBackWhenTheEntryIsGone)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    c().savedSearchesFromSheet();
    save("First", "SELECT 1");
    save("Second", "SELECT 2");
    panel().savedSearchesTableView->selectRow(1);
    // Row 1 is selected, so Set Browse makes "Second" the default, raises one informational alert
    // and writes the name into the settings row.
    panel().setBrowseButton->click();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Set Browse Button");
    EXPECT_EQ(platform.alerts[0].text, "The Second Saved Search is now the default action of the Browse button.");
    EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);
    EXPECT_EQ(storedBrowseName(), "Second");

    // One old view and the within-results flag are set before Browse; afterwards only the
    // default's SQL ran, the views start again at listView1 holding id 2, and the flag is back at
    // 0.
    makeListView(1);
    c().searchInList = 1;
    recordStatements();
    c().storeUi->browseButton->click();
    EXPECT_TRUE(ran.contains("SELECT 2")) << ran.join('\n').toStdString();
    EXPECT_FALSE(ran.contains("SELECT 1"));
    EXPECT_EQ(c().resultIds, QStringList({"2"}));
    // The old views are gone: the new list is the first view again.
    EXPECT_EQ(views(), QStringList({"listView1"}));
    EXPECT_EQ(ids("SELECT id FROM listView1"), (std::vector<int>{2}));
    EXPECT_EQ(c().listViewCount, 1);
    EXPECT_EQ(c().searchInList, 0);

    // Deleting the default's entry: the panel shows the first entry, and Browse lists everything once more.
    panel().savedSearchesTableView->selectRow(1);
    // Deleting the default's entry leaves browseNameString as it was; only the next browseDatabase
    // finds the name gone and clears it in memory and in settings.
    panel().deleteSearchButton->click();
    EXPECT_EQ(c().savedSearchNames, QStringList({"First"}));
    EXPECT_EQ(panel().searchNameTextField->text(), "First");
    EXPECT_EQ(c().browseNameString, "Second");
    // The leftover sheet text is ignored: the fallback query has an empty WHERE, hence the two
    // spaces before ORDER BY, and it lists both emails.
    sheet().searchTextField1->setText("left over");
    c().browseDatabase();
    EXPECT_TRUE(c().browseNameString.isEmpty());
    EXPECT_TRUE(storedBrowseName().isEmpty());
    const QString query = c().searchSelect + c().searchWhere;
    EXPECT_TRUE(query.endsWith("FROM email  ORDER BY date_fld ASC")) << query.toStdString();
    EXPECT_EQ(ids(query), (std::vector<int>{1, 2}));
    EXPECT_EQ(c().resultIds, QStringList({"1", "2"}));

    panel().savedSearchesTableView->selectRow(0);
    // Deleting the last entry empties the list and the file; the text fields keep what they
    // showed.
    panel().deleteSearchButton->click();
    EXPECT_TRUE(c().savedSearches.isEmpty());
    EXPECT_TRUE(c().currentSearchName.isEmpty());
    EXPECT_EQ(panel().searchNameTextField->text(), "First");  // the fields keep their texts
    EXPECT_EQ(storedSearches(), QVariantList());
    // With no entry left, Set Browse names an empty search, hence the double space in "The  Saved
    // Search".
    c().setBrowse();
    EXPECT_EQ(platform.alerts.last().text, "The  Saved Search is now the default action of the Browse button.");
    c().resetBrowse();
    EXPECT_EQ(platform.alerts.last().text, "The Browse button has been reset to list all emails in the database.");
}

TEST_F(SavedSearchesTest, RunTakesTheEditedTextWithoutSavingIt)
{
    c().retrieveFromDB();
    c().savedSearchesFromSheet();
    // Run uses the edited text as it is: the statement is executed, its single value 42 becomes
    // the result id, both panels close, and no entry is saved.
    panel().savedSearchTextField->setPlainText("SELECT 42");
    recordStatements();
    panel().doSavedSearchButton->click();
    EXPECT_TRUE(ran.contains("SELECT 42")) << ran.join('\n').toStdString();
    EXPECT_EQ(c().resultIds, QStringList({"42"}));
    EXPECT_FALSE(c().savedSearchesPanel->isVisible());
    EXPECT_FALSE(c().retrievePanel->isVisible());
    EXPECT_TRUE(c().savedSearches.isEmpty());

    c().retrieveFromDB();
    c().savedSearchesFromSheet();
    // Cancel closes both the saved-searches panel and the search sheet.
    panel().cancelSavedSearchButton->click();
    EXPECT_FALSE(c().savedSearchesPanel->isVisible());
    EXPECT_FALSE(c().retrievePanel->isVisible());
}

TEST_F(SavedSearchesTest, FailedOpenLeavesNoCancelFlagBehind)
{
    // 4096 bytes of 'x' are not an SQLite database, so opening fails with "Open Failed";
    // parseCancelled is back at 0 and the panel stays open.
    c().settingsUi->dbPath->setText(home.write("junk.db", QByteArray(4096, 'x')));
    c().savedSearchesFromSheet();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Open Failed"}));
    EXPECT_EQ(c().parseCancelled, 0);
    EXPECT_TRUE(c().savedSearchesPanel->isVisible());
}

TEST_F(SavedSearchesTest, BrowseBySizeAsksFirstAndLimitsByTheIntegerValue)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    addEmail(3, "2024-01-03 10:00:00");
    // The stored originals are 10, 300 and 50 characters long, so ordering by length descending
    // gives ids 2, 3, 1.
    for (const auto& [id, size] : {std::pair{1, 10}, {2, 300}, {3, 50}})
        ASSERT_EQ(c().archiveDb.exec("INSERT INTO origemail (id,orig_fld) VALUES(?,?)", {id, QString(size, 'x')}), SQLITE_OK);
    c().sqlString = "before";
    // The queued answer 1 declines the confirmation, so nothing runs and sqlString keeps "before";
    // the next call has no answer queued and goes ahead.
    platform.alertAnswers.enqueue(1);
    c().browseBySize();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Sort by size");
    EXPECT_EQ(platform.alerts[0].buttons, QStringList({"OK", "Cancel"}));
    EXPECT_EQ(c().sqlString, "before");

    c().limitSearchState = 1;
    // Only the leading integer of the size limit is used, giving LIMIT 2; the rest is never
    // executed, and count("email") stays 3.
    c().limitSearchSize = "2; DELETE FROM email";
    makeListView(4);
    // A stale result id that the new listing must replace.
    c().resultIds = {"9"};
    recordStatements();
    c().browseBySize();
    const QString query = "SELECT email.id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach FROM email,origemail "
                          "WHERE origemail.id=email.id ORDER BY length(origemail.orig_fld) DESC LIMIT 2";
    EXPECT_TRUE(ran.contains(query)) << ran.join('\n').toStdString();
    EXPECT_EQ(count("email"), 3);
    EXPECT_EQ(c().resultIds, QStringList({"2", "3"}));  // the old list's ids are gone
    ASSERT_EQ(c().resultRows.size(), 2u);
    EXPECT_EQ(c().resultRows[0].emailID, 2);
    EXPECT_EQ(c().resultRows[1].emailID, 3);
    // The views are not dropped first: the new list takes the next number, and its view the last one's place.
    EXPECT_EQ(c().listViewCount, 5);
    EXPECT_EQ(views(), QStringList({"listView5"}));
    EXPECT_EQ(ids("SELECT id FROM listView5"), (std::vector<int>{2, 3}));
    EXPECT_EQ(c().storePanel->windowTitle(), "done retrieving email from " + home.file("archive.db"));

    // A listing that fails gives the window back its title.
    ASSERT_EQ(c().archiveDb.exec("ALTER TABLE origemail RENAME TO elsewhere"), SQLITE_OK);
    c().storePanel->setWindowTitle("before");
    platform.alerts.clear();
    c().browseBySize();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Sort by size", "SQL Error"}));
    EXPECT_EQ(c().storePanel->windowTitle(), "before");
}

TEST_F(SavedSearchesTest, StoredTextsThatWriteAreRefusedAndChangeNothing)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    addTag(1, "Work");
    // Both live in files that may come from elsewhere: the defaults file and the archive's settings.
    const QString list = "SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach FROM email";
    // "Run" appends a DELETE after a valid SELECT; "Browse" is a DELETE whose RETURNING gives the
    // same seven columns a listing reads.
    c().savedSearchesFromSheet();
    save("Run", list + "; DELETE FROM tags");
    save("Browse", "DELETE FROM email RETURNING id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach");
    panel().savedSearchesTableView->selectRow(1);
    panel().setBrowseButton->click();
    ASSERT_EQ(c().browseNameString, "Browse");

    platform.alerts.clear();
    // Running the first entry reports an SQL Error, lists nothing and leaves the single tag row in
    // place.
    panel().savedSearchesTableView->selectRow(0);
    panel().doSavedSearchButton->click();
    EXPECT_EQ(platform.alertTitles(), QStringList({"SQL Error"}));
    EXPECT_TRUE(c().resultIds.isEmpty());
    EXPECT_EQ(count("tags"), 1);

    platform.alerts.clear();
    // Browse runs the "Browse" default and is refused the same way: both emails remain.
    c().storeUi->browseButton->click();
    EXPECT_EQ(platform.alertTitles(), QStringList({"SQL Error"}));
    EXPECT_TRUE(c().resultIds.isEmpty());
    EXPECT_EQ(count("email"), 2);
    // A nonzero autocommit state means no transaction was left open by the refused statements.
    EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle()));
}

TEST_F(SavedSearchesTest, OpenedFromTheMenuNoEntryLooksChosenUntilOneIsAndRunRunsIt)
{
    for (int id = 1; id <= 3; ++id) addEmail(id, QString("2024-01-0%1 10:00:00").arg(id));
    const QString second = "SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach FROM email WHERE id=2";
    // The entry is put into the prefs object directly and loaded through getPrefs, as it would be
    // at start-up.
    c().prefs.setValue("savedSearches", QVariantList{entry("Second", second)});
    c().getPrefs();
    QTableView* list = panel().savedSearchesTableView;
    // A row looks chosen when it is the list's current row; it is chosen when it is selected.
    auto looksChosenButIsNot = [list] {
        const QModelIndex current = list->currentIndex();
        return current.isValid() && !list->selectionModel()->isRowSelected(current.row(), QModelIndex());
    };

    // The menu command is looked up by its object name; triggering it opens the panel the way the
    // menu does.
    QAction* command = c().storePanel->findChild<QAction*>("showSavedSearches");
    ASSERT_NE(command, nullptr);
    command->trigger();
    ASSERT_TRUE(c().savedSearchesPanel->isVisible());
    EXPECT_FALSE(looksChosenButIsNot());
    // The list takes the keys (the panel opens on it, or the user tabs there): still nothing looks chosen.
    list->setFocus(Qt::TabFocusReason);
    // The FocusIn event is also sent by hand, so the list's focus handling runs even if the window
    // is not active.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(list, &focusIn);
    EXPECT_FALSE(looksChosenButIsNot());
    // Focus alone chooses nothing: no index, and the text field does not show the entry's SQL.
    EXPECT_EQ(c().savedSearchIndex, -1);
    EXPECT_NE(panel().savedSearchTextField->toPlainText(), second);

    // The arrow key chooses the entry: it is selected, shown, and run.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // From no current row, Down moves to row 0, selects it and shows it.
    QCoreApplication::sendEvent(list, &down);
    EXPECT_FALSE(looksChosenButIsNot());
    EXPECT_EQ(c().savedSearchIndex, 0);
    EXPECT_EQ(panel().searchNameTextField->text(), "Second");
    EXPECT_EQ(panel().savedSearchTextField->toPlainText(), second);
    // Run executes the shown SQL and lists id 2 with no alert.
    panel().doSavedSearchButton->click();
    EXPECT_EQ(c().resultIds, QStringList({"2"}));
    EXPECT_TRUE(platform.alerts.isEmpty());
}
