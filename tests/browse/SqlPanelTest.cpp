// The SQL panel: the sheet's query in two halves, the WHERE half edited and run or saved, and the schema.
#include "SearchTestArchive.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

// Fixture over the search archive; panel() reaches the SQL panel's widgets through the
// controller's search UI, so each test reads and edits the same fields the panel shows.
class SqlPanelTest : public SearchArchiveTest {
protected:
    Ui::SQLPanel& panel() { return c().searchUi->sql; }
};

TEST_F(SqlPanelTest, ShowsTheHalvesAndRunsTheEditedWhere)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    // A limit state of 1 with size "100" is what puts the " LIMIT 100" tail into the WHERE half
    // checked below, after the default date order.
    c().limitSearchState = 1;
    c().limitSearchSize = "100";
    c().retrieveFromDB();
    sheet().sqlButton->click();
    ASSERT_TRUE(c().SQLPanel->isVisible());
    // The first half is the controller's searchSelect and cannot be typed into; sqlString is the
    // two halves joined with nothing between them.
    EXPECT_EQ(panel().beginSqlTextField->toPlainText(), c().searchSelect);
    EXPECT_TRUE(panel().beginSqlTextField->isReadOnly());
    EXPECT_EQ(panel().whereTextField->toPlainText(), " ORDER BY date_fld ASC LIMIT 100");
    EXPECT_EQ(c().sqlString, c().searchSelect + " ORDER BY date_fld ASC LIMIT 100");

    // The read-only half is overwritten here only to show the run ignores its text: searchSelect
    // below still begins "SELECT email.id,".
    panel().beginSqlTextField->setPlainText("SELECT nothing");  // has no effect
    panel().whereTextField->setPlainText("");
    // Running closes both the SQL panel and the retrieve panel, whatever the WHERE half held.
    panel().makeSQLStringButton->click();
    EXPECT_FALSE(c().SQLPanel->isVisible());
    EXPECT_FALSE(c().retrievePanel->isVisible());
    // The query run is the kept first half with the edited, empty WHERE half: no limit any more.
    EXPECT_TRUE(c().searchWhere.isEmpty());
    // ids() runs the stored select itself, which with no WHERE, order or limit still finds both
    // messages.
    EXPECT_TRUE(c().searchSelect.startsWith("SELECT email.id,")) << c().searchSelect.toStdString();
    EXPECT_EQ(ids(c().searchSelect), (std::vector<int>{1, 2}));
    EXPECT_EQ(c().resultIds, QStringList({"1", "2"}));

    // An edited WHERE half decides what is listed.
    c().editSqlString();
    // Reopening refills both halves; the WHERE text is stored verbatim in searchWhere, leading
    // space included, and only id 2 is listed.
    panel().whereTextField->setPlainText(" WHERE id=2");
    panel().makeSQLStringButton->click();
    EXPECT_EQ(c().searchWhere, " WHERE id=2");
    EXPECT_EQ(c().resultIds, QStringList({"2"}));
}

// Saving runs nothing: it opens the saved-searches panel with the select and the edited WHERE
// joined, and savedSearchIndex stays -1.
TEST_F(SqlPanelTest, SaveOpensTheSavedSearchesPanelWithTheEditedQuery)
{
    c().editSqlString();
    panel().whereTextField->setPlainText(" WHERE id=1");
    panel().savedEditedSearchesButton->click();
    EXPECT_TRUE(c().savedSearchesPanel->isVisible());
    EXPECT_EQ(c().searchWhere, " WHERE id=1");
    EXPECT_EQ(c().searchUi->saved.savedSearchTextField->toPlainText(), c().searchSelect + " WHERE id=1");
    EXPECT_EQ(c().savedSearchIndex, -1);
}

TEST_F(SqlPanelTest, FailedOpenShowsEmptyHalvesAndClearsTheFlag)
{
    c().searchSelect = "old";
    // A 4096-byte file of 'x' characters is not an SQLite database, so the open fails;
    // searchSelect was set to "old" first to show the panel then shows empty halves rather than
    // the last select.
    c().settingsUi->dbPath->setText(home.write("junk.db", QByteArray(4096, 'x')));
    c().editSqlString();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Open Failed"}));
    // The failed open leaves parseCancelled at 0.
    EXPECT_EQ(c().parseCancelled, 0);
    EXPECT_TRUE(panel().beginSqlTextField->toPlainText().isEmpty());
    EXPECT_TRUE(panel().whereTextField->toPlainText().isEmpty());
}

TEST_F(SqlPanelTest, SchemaAlertListsTheTables)
{
    panel().showSchemaButton->click();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Database Schema");
    EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);
    // Each column line is a tab, the name, one or two tabs, and the type; only the email table's
    // start and the last two columns are pinned, so columns in between can change without breaking
    // this.
    EXPECT_TRUE(platform.alerts[0].text.startsWith("email table\n\tid\t\tINT\n\tfrom_fld\tVARCHAR\n"));
    EXPECT_TRUE(platform.alerts[0].text.endsWith("\tpriority_fld\tINT\n\tnotes_fld\t\tBLOB\n"));
}

TEST_F(SqlPanelTest, AWhereHalfThatWritesIsRefusedAndChangesNothing)
{
    addEmail(1, "2024-01-01 10:00:00", "a@example.com", "INBOX", {}, "b@example.com", "One");
    addEmail(2, "2024-01-02 10:00:00", "a@example.com", "INBOX", {}, "b@example.com", "Two");
    addEmail(3, "2024-01-03 10:00:00", "a@example.com", "INBOX", {}, "b@example.com", "Three");
    addTag(2, "Work");
    ASSERT_EQ(c().archiveDb.exec("INSERT INTO origemail (id,orig_fld) VALUES(1,'raw one')"), SQLITE_OK);
    // archive() snapshots the tag count, the raw-message count, how many of the three subjects are
    // unchanged, and the list views, so any delete, update or drop shows as a different snapshot.
    auto archive = [&] {
        return QStringList{QString::number(count("tags")), QString::number(count("origemail")),
                           QString::number(count("email WHERE subj_fld IN ('One','Two','Three')")), views().join(",")};
    };
    const QStringList before = archive();
    const QString writes[] = {
        " WHERE email.id < 3; DELETE FROM tags; UPDATE email SET subj_fld='x'; DROP TABLE origemail",
        " WHERE email.id < 3; COMMIT; DELETE FROM tags",
        " WHERE email.id < 3 UNION SELECT 9,'','','','','',0; DROP TABLE origemail",
    };
    for (const QString& where : writes) {
        // Alerts are cleared each pass so the check sees only this run's alert.
        platform.alerts.clear();
        c().editSqlString();
        panel().whereTextField->setPlainText(where);
        panel().makeSQLStringButton->click();
        EXPECT_EQ(platform.alertTitles(), QStringList({"SQL Error"})) << where.toStdString();
        // No ids are listed even though the part before the first semicolon alone would match ids
        // 1 and 2: the whole text is refused, not run up to that point.
        EXPECT_TRUE(c().resultIds.isEmpty()) << where.toStdString();
        EXPECT_EQ(archive(), before) << where.toStdString();
        // Autocommit being on means no transaction is left open, even after the text that contains
        // COMMIT.
        EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle())) << where.toStdString();
    }
    // A whole statement that writes, put in place of the query, is refused the same way.
    c().sqlString = "DELETE FROM tags";
    platform.alerts.clear();
    // retrieve() takes sqlString as it stands, not the panel's halves, so a full DELETE statement
    // is tried directly.
    c().retrieve();
    EXPECT_EQ(platform.alertTitles(), QStringList({"SQL Error"}));
    EXPECT_EQ(archive(), before);

    // A WHERE half that only reads lists its messages and makes the list's view.
    platform.alerts.clear();
    c().editSqlString();
    // One trailing semicolon with nothing after it is accepted, unlike the texts above that
    // continue past it.
    panel().whereTextField->setPlainText(" WHERE email.id < 3;");
    panel().makeSQLStringButton->click();
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_EQ(c().resultIds, QStringList({"1", "2"}));
    // The run creates a view named listView followed by listViewCount, and that view holds exactly
    // the listed ids.
    EXPECT_EQ(ids("SELECT id FROM listView" + QString::number(c().listViewCount) + " ORDER BY id"),
              (std::vector<int>{1, 2}));
}

TEST_F(SqlPanelTest, AWhereHalfReadingThroughTableValuedFunctionsListsItsMessages)
{
    // Ids 1 to 12, one day apart; arg(id, 2, 10, '0') pads the day, so 1 gives "01".
    for (int id = 1; id <= 12; ++id) addEmail(id, QString("2024-01-%1 10:00:00").arg(id, 2, 10, QChar('0')));
    struct Case {
        const char* where;
        QStringList want;
    };
    // Each run opens the archive anew, so each is the connection's first use of its function.
    const Case cases[] = {
        {" WHERE email.id IN (SELECT value FROM json_each('[2,5,11]')) ORDER BY email.id", {"2", "5", "11"}},
        {" WHERE email.id IN (SELECT atom FROM json_tree('{\"a\":[3,4]}') WHERE type='integer') ORDER BY email.id",
         {"3", "4"}},
        {" WHERE email.id <= (SELECT count(*) FROM pragma_table_info('email')) - 10 ORDER BY email.id", {"1", "2"}},
        {" WHERE email.id = (SELECT count(*) FROM dbstat WHERE name='tags') ORDER BY email.id", {"1"}},
    };
    // Each pass reopens the archive through editSqlString; the failure message carries the alert
    // titles and first alert text so a refused function shows which one failed.
    for (const Case& k : cases) {
        platform.alerts.clear();
        c().editSqlString();
        panel().whereTextField->setPlainText(k.where);
        panel().makeSQLStringButton->click();
        EXPECT_TRUE(platform.alerts.isEmpty()) << k.where << ": " << platform.alertTitles().join(", ").toStdString()
                                               << (platform.alerts.isEmpty() ? "" : platform.alerts[0].text.toStdString());
        EXPECT_EQ(c().resultIds, k.want) << k.where;
    }
}

// The first half is only to be read: the panel opens with the keyboard in the half that is edited, also when it
// was left in the other.
TEST_F(SqlPanelTest, OpensWithTheKeyboardInTheEditableHalf)
{
    // The second opening starts after focus was moved into the read-only half and the panel
    // closed, so it shows focus is set again on each open, not remembered.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        c().editSqlString();
        // Focus is checked only once the panel is the active window, waiting at most kHangGuardMs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(c().SQLPanel, kHangGuardMs));
        EXPECT_EQ(QApplication::focusWidget(), panel().whereTextField);
        panel().beginSqlTextField->setFocus();
        c().SQLPanel->close();
    }
}
