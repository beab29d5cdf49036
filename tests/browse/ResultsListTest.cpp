// Filling the results list from any SELECT: rows, ids, counts, tag marks and filters, the list view,
// failures, sorting and the start list.
#include "ResultsFixture.h"
#include "MainLoopWatch.h"
#include "TestHelpers.h"

#include "browse/ResultsList.h"
#include "browse/ResultsModel.h"
#include "ui_ProgressPanel.h"

#include <QAbstractButton>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>

#include <atomic>

namespace {

// Sorts the ids ascending, so a check compares the set of ids in the view whatever order the list
// had; a view that does not exist gives an empty list.
QStringList viewIds(VelloranController& c, int n)
{
    QStringList ids;
    c.archiveDb.exec(QString("SELECT id FROM listView%1 ORDER BY id").arg(n), [&](const Row& r) {
        ids.append(QString::fromUtf8(r.bytes(0)));
        return 0;
    });
    return ids;
}

// Keeps flag equal to whether widget shows.
class ShownState : public QObject {
public:
    // Starts the flag from the widget's current visibility, then keeps it current from the Show
    // and Hide events. The flag is atomic so that a thread other than the main one can read it.
    ShownState(QWidget* widget, std::atomic<bool>& flag) : widget_(widget), flag_(flag)
    {
        flag_ = widget->isVisible();
        widget->installEventFilter(this);
    }
    // Removing the filter stops the widget from calling into this object after it is gone.
    ~ShownState() override { widget_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) flag_ = true;
        if (event->type() == QEvent::Hide) flag_ = false;
        // Returning false lets every event go on to the widget unchanged.
        return false;
    }

private:
    QWidget* widget_;
    std::atomic<bool>& flag_;
};

}  // namespace

// An empty subclass, so that these tests report under the ResultsList name.
class ResultsList : public ResultsFixture {};

TEST_F(ResultsList, FillListsRowsIdsCountsAndAListViewOfExactlyThoseIds)
{
    // Its enabled state is checked after each fill: on while the list has rows, off once a fill
    // returns none.
    auto* listSearch = new QPushButton("Search in list", c().storePanel);
    listSearch->setObjectName("listSearchButton");
    // In the fresh archive these get ids 1, 2 and 3, so the WHERE id<=2 below leaves out the
    // third. The first one is given 2 attachments.
    const int a = addEmail("2024-01-03 10:15:00", "alice@example.com", "First", "b", 2);
    const int b = addEmail("2024-02-01 08:00:00", "bob@example.com", "Second");
    addEmail("2023-12-31 23:00:00", "carol@example.com", "Third");
    addTags(b, "Work", "", 0, "");
    // With dateFormat 2, "2024-02-01 08:00:00" becomes "01.02.2024 08:00:00*", as checked below;
    // the trailing * appears only on b, the one message with a tag.
    c().dateFormat = 2;
    c().separator = 2;
    // ORDER BY date_fld DESC puts b (February) before a (January), so resultIds keep the query's
    // order, while viewIds reads the view sorted by id.
    fill("WHERE id<=2 ORDER BY date_fld DESC");
    ASSERT_EQ(c().resultRows.size(), 2u);
    EXPECT_EQ(c().resultIds, QStringList({QString::number(b), QString::number(a)}));
    EXPECT_EQ(c().listCount, 2);
    EXPECT_EQ(c().resultRows[0].emailDate, "01.02.2024 08:00:00*");
    EXPECT_EQ(c().resultRows[1].emailDate, "03.01.2024 10:15:00");
    EXPECT_EQ(c().resultRows[1].emailAtch, 2);
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "2 emails in this list.");
    EXPECT_EQ(c().storePanel->windowTitle(), "done retrieving email from " + home.file("archive.db"));
    EXPECT_EQ(table()->model()->rowCount(), 2);
    EXPECT_EQ(cell(0, ResultsModel::columnOf("emailFrom")), "bob@example.com");
    EXPECT_EQ(cell(1, ResultsModel::columnOf("emailID")), QString::number(a));
    // The first view made is listView1.
    EXPECT_EQ(c().listViewCount, 1);
    EXPECT_EQ(viewIds(c(), 1), QStringList({QString::number(a), QString::number(b)}));
    EXPECT_TRUE(listSearch->isEnabled());
    EXPECT_FALSE(c().ProgressPanel->isVisible());
    EXPECT_TRUE(platform.alerts.isEmpty());

    // An empty result: no view, the button off, the count says 0.
    fill("WHERE id>100");
    EXPECT_TRUE(c().resultRows.empty());
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "0 emails in this list.");
    // No view is made for an empty result, so the count stays at 1.
    EXPECT_EQ(c().listViewCount, 1);
    EXPECT_FALSE(listSearch->isEnabled());
    EXPECT_EQ(table()->model()->rowCount(), 0);
}

TEST_F(ResultsList, TagBoxesFilterRowsIdsCountAndView)
{
    const int tagged = addEmail("2024-01-01 00:00:00");
    const int plain = addEmail("2024-01-02 00:00:00");
    addTags(tagged, "", "k", 0, "");
    // Each case sets both tag boxes and names the one message that should be listed.
    struct Case {
        bool with, without;
        int want;
    };
    for (const Case& k : {Case{true, false, tagged}, Case{false, true, plain}}) {
        c().retrieveUi->withTagsCheck->setChecked(k.with);
        c().retrieveUi->withoutTagsCheck->setChecked(k.without);
        fill();
        ASSERT_EQ(c().resultRows.size(), 1u);
        EXPECT_EQ(c().resultRows[0].emailID, k.want);
        EXPECT_EQ(c().resultIds, QStringList({QString::number(k.want)}));
        EXPECT_EQ(c().listCount, 1);
        EXPECT_EQ(viewIds(c(), c().listViewCount), QStringList({QString::number(k.want)}));
        // The with-tags box is recorded as 1 when checked and 0 when not.
        EXPECT_EQ(c().withTagsFilter, k.with ? 1 : 0);
    }
    // Only the newest list view is kept: it is the one a search within the list reads.
    EXPECT_EQ(c().listViewCount, 2);
    // With no tag left in the archive, no message counts as tagged.
    ASSERT_EQ(c().archiveDb.exec("DELETE FROM tags"), SQLITE_OK);
    // With the tags table empty, with-tags lists none of the two messages and without-tags lists
    // both.
    for (const Case& k : {Case{true, false, 0}, Case{false, true, 2}}) {
        c().retrieveUi->withTagsCheck->setChecked(k.with);
        c().retrieveUi->withoutTagsCheck->setChecked(k.without);
        fill();
        EXPECT_EQ(c().listCount, k.want);
    }
    // Checks through sqlite_master that a view by that name no longer exists.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master WHERE type='view' AND name='listView1'"), "0");
    // The attachments-only box is recorded in onlyAttachments as 1.
    c().retrieveUi->onlyAttachCheck->setChecked(true);
    fill();
    EXPECT_EQ(c().onlyAttachments, 1);
}

TEST_F(ResultsList, AnySelectFillsMissingAndNullColumnsAsEmpty)
{
    addEmail("2024-01-01 00:00:00", "x@example.com", "Sub");
    // Only three columns: date is NULL, and to, subject, mailbox and attachment count are absent,
    // so each comes back as "" or 0.
    c().sqlString = "SELECT id,NULL,from_fld FROM email";
    c().retrieve();
    ASSERT_EQ(c().resultRows.size(), 1u);
    const Emailrow& r = c().resultRows[0];
    EXPECT_EQ(r.emailFrom, "x@example.com");
    EXPECT_EQ(r.emailDate, "");
    EXPECT_EQ(r.emailSubject, "");
    EXPECT_EQ(r.emailMailbox, "");
    EXPECT_EQ(r.emailAtch, 0);
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(ResultsList, FailingQueryLeavesNoRowsAndAUsableConnection)
{
    // Three messages dated 2024-01-01, 2024-01-02 and 2024-01-03.
    for (int i = 0; i < 3; ++i) addEmail(QString("2024-01-0%1 00:00:00").arg(i + 1));
    // Fails at once (cannot be prepared), then after two rows (a run-time error in the third), then is refused.
    const QString statements[] = {
        "SELECT id,date_fld FROM nosuchtable",
        "SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox,CASE WHEN id=3 THEN abs(-9223372036854775807-1) "
        "ELSE 0 END FROM email ORDER BY id",
        "DELETE FROM email WHERE id=9 RETURNING id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach",
    };
    const QString title = "done retrieving email from " + home.file("archive.db");
    QAbstractButton* listSearch = c().storeUi->listSearchButton;
    // In the second statement, abs() of the smallest 64-bit integer raises SQLite's integer
    // overflow error, but only on the row with id 3, after rows 1 and 2 have been stepped. The
    // third statement writes, and is expected to be refused with the same alert.
    for (const QString& sql : statements) {
        // A good fill first gives the failure a list, a view and an enabled button to clear;
        // listViewCount is then reset to 0 so that a view made by the failing statement would show
        // up.
        fill();
        ASSERT_TRUE(listSearch->isEnabled());
        // Cleared so that exactly one alert, from the failing statement, is counted.
        platform.alerts.clear();
        c().listViewCount = 0;
        c().sqlString = sql;
        c().retrieve();
        // Nothing was retrieved: the window keeps the title it had before.
        EXPECT_EQ(c().storePanel->windowTitle(), title) << sql.toStdString();
        ASSERT_EQ(platform.alerts.size(), 1) << sql.toStdString();
        EXPECT_EQ(platform.alerts[0].title, "SQL Error");
        EXPECT_TRUE(platform.alerts[0].text.startsWith("SQL Error: "));
        EXPECT_EQ(platform.alerts[0].style, AlertStyle::Critical);
        EXPECT_TRUE(c().resultRows.empty());
        EXPECT_TRUE(c().resultIds.isEmpty());
        EXPECT_EQ(table()->model()->rowCount(), 0);
        EXPECT_EQ(c().listViewCount, 0);
        // No list: nothing to search within.
        EXPECT_FALSE(listSearch->isEnabled()) << sql.toStdString();
        EXPECT_FALSE(c().ProgressPanel->isVisible());
        // Autocommit mode means no transaction was left open by the failed statement.
        EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle())) << "transaction left open";
    }
    // The connection still answers a normal fill after all three failures.
    fill();
    EXPECT_EQ(c().resultRows.size(), 3u);
}

TEST_F(ResultsList, TheListViewIsMadeBesideThePanelAndOneThatCannotBeMadeIsTakenBack)
{
    QStringList all;
    // Thirty messages dated 2024-01-01 to 2024-01-30, with the day padded to two digits so every
    // date is valid.
    for (int i = 0; i < 30; ++i) all << QString::number(addEmail(QString("2024-01-%1 00:00:00").arg(i + 1, 2, 10, QChar('0'))));
    QAbstractButton* listSearch = c().storeUi->listSearchButton;
    // Whether the panel shows, kept by the main thread for the thread that runs the statement.
    std::atomic<bool> panelShown{false};
    ShownState shown(c().ProgressPanel, panelShown);
    // The lambda's answer is recorded with each traced statement, so each shows whether the panel
    // was up while it ran.
    StatementTrace trace([&] { return panelShown ? "panel" : "no panel"; });
    c().openDatabase();  // a connection the trace sees
    fill("ORDER BY date_fld DESC");
    const auto made = trace.startedWith("CREATE VIEW");
    ASSERT_EQ(made.size(), 1u);
    // Off the main thread, while the panel keeps the windows shut.
    EXPECT_FALSE(made[0].onMainThread);
    EXPECT_EQ(made[0].noted, "panel");
    EXPECT_EQ(c().listViewCount, 1);
    // Every one of the 30 messages is in the view.
    EXPECT_EQ(viewIds(c(), 1).size(), all.size());
    EXPECT_TRUE(listSearch->isEnabled());
    EXPECT_FALSE(c().ProgressPanel->isVisible());
    EXPECT_FALSE(c().archiveDb.held());

    // The name of the next view is taken by a table: the list stands, without a view to search within, and
    // the view before it stays.
    ASSERT_EQ(c().archiveDb.exec("CREATE TABLE listView2 (id INTEGER)"), SQLITE_OK);
    fill("WHERE id<=10");
    EXPECT_EQ(c().resultRows.size(), 10u);
    EXPECT_EQ(table()->model()->rowCount(), 10);
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "10 emails in this list.");
    // The view that could not be made is not counted, so listView1 is still the newest.
    EXPECT_EQ(c().listViewCount, 1);
    EXPECT_FALSE(listSearch->isEnabled());
    EXPECT_EQ(viewIds(c(), 1).size(), all.size());
    EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle())) << "transaction left open";
    EXPECT_FALSE(c().archiveDb.held());
    EXPECT_TRUE(platform.alerts.isEmpty());
    // With the name free again, the next fill makes listView2 and the count moves to 2.
    ASSERT_EQ(c().archiveDb.exec("DROP TABLE listView2"), SQLITE_OK);
    fill("WHERE id<=5");
    EXPECT_EQ(c().listViewCount, 2);
    EXPECT_EQ(viewIds(c(), 2).size(), 5);
    EXPECT_TRUE(listSearch->isEnabled());
}

TEST_F(ResultsList, DatabaseCountIsTheArchivesWhateverTheList)
{
    addEmail("2024-01-01 00:00:00");
    addEmail("2024-01-02 00:00:00");
    // Counts every row of the email table, whatever the current list holds.
    c().showDatabaseCount();
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "2 emails in the database.");
    c().sqlString = "SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach FROM email WHERE id=1";
    c().retrieve();
    ASSERT_EQ(c().resultRows.size(), 1u);
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "2 emails in the database.");
    // With the archive closed there is nothing to count, and the field is emptied.
    c().archiveDb.close();
    c().showDatabaseCount();
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "");
}

TEST_F(ResultsList, ReadOnlyArchiveOlderThanTheTagsTableListsItsMessagesWithoutAlerts)
{
    // An archive of that age: no tags table, no attachment name and text columns, no header block.
    const QString old = home.file("old.db");
    {
        // The block ends db's lifetime before the file is made read-only and opened by the
        // controller.
        Database db;
        ASSERT_EQ(db.open(old), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TABLE email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT NULL,"
                          "to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld datetime NOT NULL,"
                          "mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,body_fld mediumtext NOT NULL,"
                          "numAttach INTEGER NOT NULL DEFAULT 0);"
                          "CREATE TABLE attachments (id INT NOT NULL,type_fld VARCHAR(127) NOT NULL,"
                          "filename_fld VARCHAR(127) NOT NULL,encode_fld INT default 0,attach_fld BLOB NOT NULL);"
                          "CREATE TABLE origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL);"
                          "CREATE TABLE settings (attachState INT DEFAULT 1,htmlState INT DEFAULT 1,"
                          "origState INT DEFAULT 1,trashState INT DEFAULT 0,allmbState INT DEFAULT 0,"
                          "largeAttachState INT DEFAULT 0,attachSize VARCHAR(16) DEFAULT '1.6');"
                          "INSERT INTO settings DEFAULT VALUES;"
                          "INSERT INTO email VALUES (1,'a@x','b@y','One','2009-01-01 10:00:00','INBOX','','one',0);"
                          "INSERT INTO email VALUES (2,'a@x','b@y','Two','2009-01-02 10:00:00','INBOX','','two',1);"
                          "INSERT INTO email VALUES (3,'a@x','b@y','Three','2009-01-03 10:00:00','Sent','','x',0);"),
                  SQLITE_OK)
            << db.errorText().toStdString();
    }
    // Owner, group and others may only read the file.
    ASSERT_TRUE(QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Compared at the end to show that opening and listing changed no byte of the file.
    const QByteArray before = fileBytes(old);
    {
        WithoutPermissionOverride readOnly;
        EXPECT_TRUE(c().applicationOpenFile(old));
    }

    EXPECT_EQ(platform.alertTitles(), QStringList());
    // Listed newest first: id 3 has the latest date.
    EXPECT_EQ(c().resultIds, QStringList({"3", "2", "1"}));
    ASSERT_EQ(c().resultRows.size(), 3u);
    EXPECT_EQ(c().resultRows[0].emailSubject, "Three");
    EXPECT_EQ(c().resultRows[1].emailDate, "2009-01-02 10:00:00");  // no tags: no mark
    EXPECT_EQ(table()->model()->rowCount(), 3);
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "3 emails in the database.");
    EXPECT_EQ(c().readOnlyDatabase, 1);
    EXPECT_EQ(fileBytes(old), before);
}

TEST_F(ResultsList, HeaderClicksSortOnceThenOnlyReverse)
{
    addEmail("2023-12-31 23:00:00", "bob@example.com");
    addEmail("2024-01-01 08:00:00", "Alice@example.com");
    addEmail("2024-01-01 07:00:00", "carol@example.com");
    c().dateFormat = 1;  // month-day-year still sorts by calendar time
    fill("ORDER BY id");
    const int date = ResultsModel::columnOf("emailDate");
    const int from = ResultsModel::columnOf("emailFrom");
    // A first click on a column sorts ascending: 2023-12-31 comes first and 2024-01-01 08:00 last,
    // although as text "01-01-2024" would sort before "12-31-2023".
    c().didClickTableColumn(date);
    EXPECT_EQ(c().sortColumn, date);
    EXPECT_EQ(cell(0, date), "12-31-2023 23:00:00");
    EXPECT_EQ(cell(2, date), "01-01-2024 08:00:00");
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    // A second click on the same column only reverses the order.
    c().didClickTableColumn(date);
    EXPECT_EQ(c().sortDescending, 1);
    EXPECT_EQ(cell(0, date), "01-01-2024 08:00:00");
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(c().resultIds, QStringList({"1", "2", "3"}));  // query order stays

    // Another column sorts ascending and shows it in the direction left by earlier clicks.
    c().didClickTableColumn(from);
    // resultRows are sorted ascending by sender, so Alice is first there, while the table shows
    // the reversed direction and carol at the top; resultIndexForRow maps table row 0 to index 2
    // of resultRows.
    EXPECT_EQ(c().resultRows[0].emailFrom, "Alice@example.com");
    EXPECT_EQ(cell(0, from), "carol@example.com");
    EXPECT_EQ(c().resultIndexForRow(0), 2);

    // A new fill keeps the direction.
    fill("ORDER BY id");
    EXPECT_EQ(cell(0, from), "carol@example.com");
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorSection(), from);
}

// The message a selected row stands for, as the highlight, the view and every command read it.
struct Shown {
    QStringList highlighted;  // the ID cells of the selected rows, top to bottom
    QString current;          // the ID cell of the row the view and single-message commands take
    int viewed;               // the message whose text block the view shows
    // The defaulted comparison compares all three fields, so a mismatch in any of them fails the
    // check.
    bool operator==(const Shown&) const = default;
};

// Lets googletest print a Shown value in a failure message.
void PrintTo(const Shown& s, std::ostream* os)
{
    *os << "{" << s.highlighted.join(",").toStdString() << " current " << s.current.toStdString() << " viewed "
        << s.viewed << "}";
}

TEST_F(ResultsList, SortingKeepsTheSelectedMessagesSelected)
{
    // Nine messages whose From order is not their id order.
    const QStringList senders = {"gina", "bob", "ivy", "al", "hal", "cy", "fay", "eve", "dan"};
    // Sender i gets day 9-i, so ids 1 to 9 run from newest to oldest, and neither the date order
    // nor the sender order matches the id order.
    for (int i = 0; i < senders.size(); ++i)
        addEmail(QString("2024-01-0%1 00:00:00").arg(9 - i), senders[i] + "@example.com", "Subject " + senders[i]);
    fill("ORDER BY id");
    const int idColumn = ResultsModel::columnOf("emailID");
    QHeaderView* header = table()->horizontalHeader();
    // Reads the selection back through the controller's own accessors, as commands do, rather than
    // through the view.
    auto shown = [&] {
        Shown s;
        for (int row : c().selectedTableRows()) s.highlighted << cell(row, idColumn);
        s.current = cell(c().selectedTableRow(), idColumn);
        s.viewed = c().displayedEmailId;
        return s;
    };

    selectRow(2);  // message 3, from ivy
    ASSERT_EQ(shown(), (Shown{{"3"}, "3", 3}));
    const int from = ResultsModel::columnOf("emailFrom");
    const int date = ResultsModel::columnOf("emailDate");
    // A new column sorts, the same column again only reverses; the selection follows the message either way.
    for (int column : {from, from, date, idColumn}) {
        // Emits the header signal as a user's click would, so the controller's own handling runs.
        emit header->sectionClicked(column);
        EXPECT_EQ(shown(), (Shown{{"3"}, "3", 3})) << "column " << column << " descending " << c().sortDescending;
        // The text view still shows the selected message, found by its subject.
        EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().contains("Subject ivy"));
    }

    // Tag acts on the highlighted message, which is the one on view.
    emit header->sectionClicked(from);
    // Opens the tag panel, enters a category and adds it; only message 3 may receive the tag.
    c().storeUi->tagButton->click();
    c().catTextField->setText("Picked");
    c().tagPanel->findChild<QPushButton*>("addTagsButton")->click();
    EXPECT_EQ(single("SELECT group_concat(id) FROM tags WHERE cat_fld='Picked'"), "3");

    // Several rows: the same messages stay selected, and the row the view takes stays that message's.
    emit header->sectionClicked(date);
    selectRows({1, 4, 6});
    // Moves the current index to row 4 without changing which rows are selected.
    table()->selectionModel()->setCurrentIndex(table()->model()->index(4, 0), QItemSelectionModel::NoUpdate);
    const QString current = cell(4, idColumn);
    QStringList before;
    for (int row : {1, 4, 6}) before << cell(row, idColumn);
    // Sorted because the selected rows come back in a different order after each sort.
    before.sort();
    for (int column : {from, from, idColumn}) {
        emit header->sectionClicked(column);
        Shown now = shown();
        now.highlighted.sort();
        EXPECT_EQ(now.highlighted, before) << "column " << column;
        EXPECT_EQ(now.current, current) << "column " << column;
    }

    // None selected: the view shows table row 0, also when a click puts another message there.
    c().deselectAll();
    const QString top = cell(0, idColumn);
    EXPECT_EQ(QString::number(c().displayedEmailId), top);
    emit header->sectionClicked(idColumn);
    // Makes sure the click really put a different message in row 0.
    ASSERT_NE(cell(0, idColumn), top);
    EXPECT_TRUE(c().selectedTableRows().empty());
    EXPECT_EQ(QString::number(c().displayedEmailId), cell(0, idColumn));
}

TEST_F(ResultsList, SortingByNumbersIsNumeric)
{
    // Attachment counts run 9, 8, 7, 9, 8, 7, 9, 8, 10, 7. An ascending sort must put 10 last and
    // 7 first, which sorting the numbers as text would not do.
    for (int i = 0; i < 10; ++i) addEmail("2024-01-01 00:00:00", "x", "s", "b", i == 8 ? 10 : 9 - i % 3);
    fill();
    c().didClickTableColumn(ResultsModel::columnOf("emailAtch"));
    EXPECT_EQ(c().resultRows.back().emailAtch, 10);
    EXPECT_EQ(c().resultRows.front().emailAtch, 7);
}

// A click on a column orders the rows as the column's comparison does, and keeps the order before among equal
// keys: case and accents, letters beyond the first plane, long common beginnings, tag marks and every date order.
TEST_F(ResultsList, SortingOrdersAsTheColumnComparisonAndKeepsTheOrderOfEqualRows)
{
    // A mix of case, accents, characters outside the first Unicode plane, embedded NUL characters,
    // shared beginnings and special Unicode characters.
    const QStringList texts = {
        "", "a", "A", "ab", "Ab", "aB", "abc", "Re: budget", "RE: Budget", "re: budget ", "Re: budget review",
        "Re: budget review 2", "Re: Budget Review 10", "Müller", "MÜLLER", "müller", "Muller", "Zoë", "ZOË", "Ñúñez",
        "straße", "STRASSE", "Σίσυφος", "ΣΊΣΥΦΟΣ", "ς", "İstanbul", "istanbul", "ıi", "😀 smile", "😀 Smile",
        "\U00010400x", "\U00010428X", "été", "ÉTÉ", QString("a") + QChar(0) + "b", QString("a") + QChar(0),
        "[team] x", "\"Smith, Ann\" <ann@example.org>", "ann@example.org", "Ann@Example.org",
        "lists.example.org/dev", "lists.example.org/Dev", "lists.example.org/dev2", "lists.example.org/de",
        "\u212A", "k", "K", "\u00B5", "\u03BC", "\u017F", "s", "\uFB01le", "file", "\u01C4", "\u01C5", "\u01C6",
        "\uFFFD", "\uFFFF", "~", "\u007F"};
    // Includes a date with no time and an empty date.
    const QStringList stored = {"2024-01-03 10:15:00", "2023-12-31 23:00:00", "2024-01-03 10:15:00", "2024-01-03",
                                "", "2024-11-02 08:00:00", "1999-02-28 12:00:00", "2024-01-03 10:15:01"};
    std::vector<Emailrow> rows;
    int id = 0;
    // Two rounds repeat every From text with different other fields, so many rows share a key and
    // the order among equal rows can be checked.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < texts.size(); ++i) {
            Emailrow r;
            r.emailID = ++id;
            // Attachment counts fall between 0 and 4.
            r.emailAtch = (i * 7 + round) % 5;
            r.emailFrom = texts[i];
            r.emailTo = texts[(i * 3 + 1) % texts.size()];
            r.emailSubject = texts[(i * 5 + round) % texts.size()];
            r.emailMailbox = texts[(i + 7) % texts.size()];
            r.emailDate = stored[(i + round) % stored.size()];  // made the display date below
            rows.push_back(r);
        }
    // Ids out of order, so that their order is not the query's.
    std::reverse(rows.begin(), rows.begin() + rows.size() / 3);

    using Compare = int (Emailrow::*)(const Emailrow&) const;
    // The date comparison takes the date format as an argument, so it is called separately instead
    // of through this pointer.
    const std::pair<const char*, Compare> columns[] = {
        {"emailFrom", &Emailrow::emailFromComparison},       {"emailTo", &Emailrow::emailToComparison},
        {"emailSubject", &Emailrow::emailSubjectComparison}, {"emailMailbox", &Emailrow::emailMailboxComparison},
        {"emailAtch", &Emailrow::emailAtchComparison},       {"emailID", &Emailrow::emailIDComparison},
        {"emailDate", nullptr}};
    const auto ids = [](const std::vector<Emailrow>& v) {
        std::vector<int> out;
        for (const Emailrow& r : v) out.push_back(r.emailID);
        return out;
    };
    for (int dateFormat : {0, 1, 2}) {
        std::vector<Emailrow> listed = rows;
        for (size_t k = 0; k < listed.size(); ++k)
            listed[k].emailDate = displayDate(listed[k].emailDate, dateFormat, dateFormat == 1 ? 1 : 2, k % 3 == 0);
        c().dateFormat = dateFormat;
        for (const auto& [column, compare] : columns) {
            SCOPED_TRACE(std::string(column) + " date order " + std::to_string(dateFormat));
            std::vector<Emailrow> want = listed;
            // stable_sort with the column's own comparison gives the expected order and keeps the
            // earlier order among equal keys.
            std::stable_sort(want.begin(), want.end(), [&, compare = compare](const Emailrow& a, const Emailrow& b) {
                return (compare ? (a.*compare)(b) : a.emailDateComparison(b, dateFormat)) < 0;
            });
            c().resultRows = listed;
            // No column is marked as sorted, so the click sorts ascending instead of reversing.
            c().sortColumn = -1;
            c().didClickTableColumn(ResultsModel::columnOf(column));
            EXPECT_EQ(ids(c().resultRows), ids(want));
            // Every row is there once, whole.
            std::vector<Emailrow> got = c().resultRows;
            ASSERT_EQ(got.size(), listed.size());
            for (const Emailrow& r : got) {
                // Finds the row of the input that has the same id, to check that the fields still
                // belong together.
                const Emailrow& before = listed[size_t(std::find_if(listed.begin(), listed.end(), [&](const Emailrow& x) {
                                                           return x.emailID == r.emailID;
                                                       }) - listed.begin())];
                EXPECT_EQ(r.emailSubject, before.emailSubject);
                EXPECT_EQ(r.emailDate, before.emailDate);
                EXPECT_EQ(r.emailMailbox, before.emailMailbox);
            }
        }
    }
}

TEST_F(ResultsList, DeselectAllClearsTheSelection)
{
    addEmail("2024-01-01 00:00:00");
    addEmail("2024-01-02 00:00:00");
    fill();
    selectRows({0, 1});
    EXPECT_EQ(c().selectedTableRows().size(), 2u);
    // The action is looked up by object name under the store panel, and it must also appear in the
    // Edit menu.
    QAction* action = c().storePanel->findChild<QAction*>("deselectAll");
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(c().storeUi->menuEdit->actions().contains(action));
    action->trigger();
    EXPECT_TRUE(c().selectedTableRows().empty());
}

TEST_F(ResultsList, StartListTakesTheNewest200AndDisablesTheMessageButtons)
{
    // One transaction around all 210 inserts.
    c().archiveDb.exec("BEGIN");
    for (int i = 0; i < 210; ++i)
        addEmail(QString("2024-01-01 %1:%2:00").arg(i / 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0')));
    c().archiveDb.exec("COMMIT");
    // Turned on first, so the check below shows that the start list turns it off.
    c().storeUi->tagButton->setEnabled(true);
    c().get500emails();
    ASSERT_EQ(c().resultRows.size(), 200u);
    EXPECT_EQ(c().resultRows[0].emailDate, "2024-01-01 03:29:00");
    EXPECT_EQ(c().storeUi->listCountTextField->text(), "The 200 most recent emails.");
    EXPECT_FALSE(c().storeUi->tagButton->isEnabled());
    EXPECT_EQ(c().searchTables, "email");

    // The start list walks the date index rather than sorting the table.
    QString plan;
    // Asks for the plan of the same statement; the last column of each plan row holds its
    // description.
    c().archiveDb.exec("EXPLAIN QUERY PLAN SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL "
                       "THEN '' ELSE mailbox END),numAttach FROM email ORDER BY date_fld DESC LIMIT 200",
                       [&](const Row& r) {
                           plan += QString::fromUtf8(r.bytes(r.count - 1)) + "\n";
                           return 0;
                       });
    EXPECT_TRUE(plan.contains("dateIndex")) << plan.toStdString();
    // A TEMP B-TREE step in the plan would mean a separate sort.
    EXPECT_FALSE(plan.contains("TEMP B-TREE")) << plan.toStdString();
}

TEST_F(ResultsList, StartListOnAMissingFileCreatesNothingAndOffersTheSheet)
{
    const QString path = home.file("gone.db");
    // Points the settings at a file that does not exist.
    c().settingsUi->dbPath->setText(path);
    c().get500emails();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(c().createDbFilePanel->isVisible());
    EXPECT_TRUE(c().resultRows.empty());
    EXPECT_EQ(c().storePanel->windowTitle(), "");
}

TEST_F(ResultsList, TheEndOfAnArchiveRunListsItsNewMessages)
{
    // Two messages in mbox form, the second dated a day after the first.
    const QString mbox = home.write(
        "in.mbox",
        "From a@example.com Mon Jul  1 10:00:00 2024\nFrom: A <a@example.com>\nTo: r@example.com\n"
        "Subject: One\nDate: Mon, 01 Jul 2024 10:00:00 +0000\n\nHello.\n\n"
        "From b@example.com Tue Jul  2 10:00:00 2024\nFrom: B <b@example.com>\nTo: r@example.com\n"
        "Subject: Two\nDate: Tue, 02 Jul 2024 10:00:00 +0000\n\nHi.\n\n");
    // Queued so that openMbox's file choice receives this mbox's path.
    platform.openAnswers.enqueue({mbox});
    c().openMbox();
    // The spy is made before parseEmail, so a run that finishes quickly is still caught.
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    ASSERT_EQ(c().resultRows.size(), 2u);
    // Listed newest first, so "Two", dated 2 July, comes before "One".
    EXPECT_EQ(c().resultRows[0].emailSubject, "Two");
    EXPECT_EQ(c().storeUi->dbCountTextField->text(), "2 emails in the database.");
    EXPECT_EQ(table()->model()->rowCount(), 2);
}
