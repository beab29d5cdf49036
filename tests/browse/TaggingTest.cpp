// Manual tagging through the tag panel: the panel shows the stored tags, Add merges, Replace replaces, the
// list's "*" follows, a read-only archive refuses, and a failed write keeps the message's old tags.
#include "HangGuard.h"
#include "PaintedProgress.h"
#include "ResultsFixture.h"
#include "browse/Tagging.h"

#include "ui_ProgressPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// All four tag columns are held as text, priority included, so a stored row is compared as a whole
// with the defaulted operator==.
struct Tags {
    QString cat, keys, priority, notes;
    bool operator==(const Tags&) const = default;
};

// gtest finds this PrintTo and uses it to show a Tags in failure messages as
// {cat|keys|priority|notes}.
void PrintTo(const Tags& t, std::ostream* os)
{
    *os << "{" << t.cat.toStdString() << "|" << t.keys.toStdString() << "|" << t.priority.toStdString() << "|"
        << t.notes.toStdString() << "}";
}

}  // namespace

class Tagging : public ResultsFixture {
protected:
    // Reads the tags row of one message; an empty optional means the message has no row, as after
    // a Replace with nothing. If several rows matched, the last one read would be kept.
    std::optional<Tags> stored(int id)
    {
        std::optional<Tags> out;
        c().archiveDb.exec("SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=?",
                           [&](const Row& r) {
                               out = Tags{QString::fromUtf8(r.bytes(0)), QString::fromUtf8(r.bytes(1)),
                                          QString::fromUtf8(r.bytes(2)), QString::fromUtf8(r.bytes(3))};
                               return 0;
                           },
                           {id});
        return out;
    }
    // Fills the panel's four fields; the priority is picked by its shown title, such as "None",
    // "Low" or "High".
    void panel(const QString& cat, const QString& keys, const QString& notes, const QString& priority)
    {
        c().catTextField->setText(cat);
        c().keywordsTextField->setText(keys);
        c().notesTextField->setText(notes);
        c().priorityButton->setCurrentText(priority);
    }
    // Finds a panel button by object name; a wrong name yields null.
    QPushButton* button(const char* name) { return c().tagPanel->findChild<QPushButton*>(name); }
};

TEST_F(Tagging, PanelShowsTheSelectedMessagesTags)
{
    const int id = addEmail("2024-01-01 00:00:00");
    addEmail("2024-01-02 00:00:00");
    // Priority 2 is shown as "Low" in the panel.
    addTags(id, "Work", "red green", 2, "call back");
    fill("ORDER BY id");
    selectRow(0);
    c().storeUi->tagButton->click();
    EXPECT_TRUE(c().tagPanel->isVisible());
    EXPECT_EQ(c().catTextField->text(), "Work");
    EXPECT_EQ(c().keywordsTextField->text(), "red green");
    EXPECT_EQ(c().notesTextField->text(), "call back");
    EXPECT_EQ(c().priorityButton->currentText(), "Low");
    selectRow(1);  // the visible panel follows the selection
    EXPECT_EQ(c().catTextField->text(), "");
    EXPECT_EQ(c().priorityButton->currentText(), "None");
    // The panel's child named setCatButton is the controller's own pointer, so the items added
    // next are the ones the panel shows.
    EXPECT_EQ(c().tagPanel->findChild<QComboBox*>("setCatButton"), c().setCatButton);
    c().setCatButton->addItem("Home");
    c().setCatButton->setCurrentText("Home");
    // chooseSetCat copies the chosen title into the category field; choosing index 0 leaves the
    // field empty.
    c().chooseSetCat();
    EXPECT_EQ(c().catTextField->text(), "Home");
    c().setCatButton->setCurrentIndex(0);
    c().chooseSetCat();
    EXPECT_EQ(c().catTextField->text(), "");
}

TEST_F(Tagging, AddMergesAndReplaceReplaces)
{
    struct Case {
        const char* what;
        Tags before;
        QString cat, keys, notes, priority;
        bool replace;
        std::optional<Tags> after;
    };
    // Add merges: "red green" plus "blue" gives the sorted "blue green red", "re" is not added
    // since "red" contains it, a category is appended after a space, and empty notes keep the old
    // ones; the priority is always taken from the panel, so None stores 0. Replace writes every
    // field from the panel and, when all are empty, removes the row.
    const Case cases[] = {
        {"add keyword", {"Home", "red green", "2", "n"}, "", "blue", "", "None", false,
         Tags{"Home", "blue green red", "0", "n"}},
        {"replace keyword", {"Home", "red green", "2", "n"}, "", "blue", "", "None", true, Tags{"", "blue", "0", ""}},
        {"contained keyword", {"", "red", "0", ""}, "", "re", "", "None", false, Tags{"", "red", "0", ""}},
        {"category appended", {"Home", "", "0", ""}, "Work", "", "", "None", false, Tags{"Home Work", "", "0", ""}},
        {"priority replaced", {"", "k", "2", ""}, "", "", "", "High", false, Tags{"", "k", "4", ""}},
        {"empty keywords keep", {"", "b a", "0", ""}, "", "", "", "None", false, Tags{"", "a b", "0", ""}},
        {"quotes kept", {"", "", "0", ""}, "say \"hi\"", "", "", "None", false, Tags{"say \"hi\"", "", "0", ""}},
        {"quotes kept in replace", {"", "", "0", ""}, "say \"hi\"", "", "", "None", true,
         Tags{"say \"hi\"", "", "0", ""}},
        {"replace with nothing", {"Home", "k", "3", "n"}, "", "", "", "None", true, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from empty tables so that row 0 is the one new message.
        c().archiveDb.exec("DELETE FROM email; DELETE FROM tags;");
        const int id = addEmail("2024-01-01 00:00:00");
        addTags(id, k.before.cat, k.before.keys, k.before.priority.toInt(), k.before.notes);
        fill();
        // The "*" after the date marks a message with a tags row; every case stores a row first,
        // so the list starts marked.
        EXPECT_TRUE(c().resultRows[0].emailDate.endsWith("*"));
        selectRow(0);
        c().tagEmail();
        panel(k.cat, k.keys, k.notes, k.priority);
        platform.alerts.clear();
        button(k.replace ? "replaceTagsButton" : "addTagsButton")->click();
        EXPECT_EQ(stored(id), k.after);
        // Both the list's data and the table cell follow the archive: removing the row drops the
        // "*".
        EXPECT_EQ(c().resultRows[0].emailDate.endsWith("*"), k.after.has_value());
        EXPECT_EQ(cell(0, 0).endsWith("*"), k.after.has_value());
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].title, "Done");
        EXPECT_EQ(platform.alerts[0].text, "Done tagging email");
        EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);  // a success, not an error
        // replaceTagsMode is back at 0 after the run, whichever button was used.
        EXPECT_EQ(c().replaceTagsMode, 0);
        EXPECT_FALSE(c().ProgressPanel->isVisible());
    }
}

TEST_F(Tagging, ThreeRowsOfADescendingListTagExactlyTheMessagesShown)
{
    for (int i = 1; i <= 5; ++i) addEmail(QString("2024-01-0%1 00:00:00").arg(i));
    fill("ORDER BY id");
    // Two clicks on column 6 sort by id and then reverse it, so the selected rows 0, 2 and 3 hold
    // ids 5, 3 and 2.
    c().didClickTableColumn(6);  // by id
    c().didClickTableColumn(6);  // reversed: row 0 shows id 5
    selectRows({0, 2, 3});
    const QList<int> shown = {cell(0, 6).toInt(), cell(2, 6).toInt(), cell(3, 6).toInt()};
    EXPECT_EQ(shown, QList<int>({5, 3, 2}));
    panel("", "k", "", "None");
    c().addTags();
    // Exactly those three messages get a tags row, so each selected row is traced through the sort
    // to its own message.
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(stored(id).has_value(), shown.contains(id)) << id;
    EXPECT_TRUE(cell(0, 0).endsWith("*"));
    // Row 0 (id 5) gains the "*"; row 1 (id 4), not selected, does not.
    EXPECT_FALSE(cell(1, 0).endsWith("*"));
}

TEST_F(Tagging, NewCategoryJoinsTheCategoryPopUps)
{
    const int id = addEmail("2024-01-01 00:00:00");
    fill();
    selectRow(0);
    panel("Travel", "", "", "None");
    c().addTags();
    // A new category is added both to categoryList and to the setCatButton pop-up.
    EXPECT_TRUE(c().categoryList.contains("Travel"));
    EXPECT_GE(c().setCatButton->findText("Travel"), 0);
    EXPECT_EQ(stored(id)->cat, "Travel");
    panel("None", "", "", "Low");  // "None" stands for no category
    // Replace with "None" and "Low" stores an empty category and priority 2, clearing the "Travel"
    // category.
    c().replaceTags();
    EXPECT_EQ(stored(id), (Tags{"", "", "2", ""}));
}

TEST_F(Tagging, ReadOnlyArchiveRefuses)
{
    const int id = addEmail("2024-01-01 00:00:00");
    fill();
    selectRow(0);
    // With readOnlyDatabase set to 1, addTags alerts once and no tags row appears.
    c().readOnlyDatabase = 1;
    panel("Work", "k", "", "None");
    c().addTags();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Read-Only Database");
    EXPECT_EQ(platform.alerts[0].text, "This is a read-only database.  Tagging is disabled.");
    EXPECT_FALSE(stored(id).has_value());
}

TEST_F(Tagging, FailedInsertKeepsTheOldTagsAndEndsTheRun)
{
    const int first = addEmail("2024-01-01 00:00:00");
    const int second = addEmail("2024-01-02 00:00:00");
    addTags(first, "Old", "kept", 1, "");
    addTags(second, "Old", "kept", 1, "");
    // The trigger aborts any tags insert whose keywords contain "boom"; both messages already have
    // tags, so the merged keywords "boom kept" would trip it.
    c().archiveDb.exec("CREATE TRIGGER refuse BEFORE INSERT ON tags WHEN NEW.key_fld LIKE '%boom%' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    fill("ORDER BY id");
    selectRows({0, 1});
    panel("", "boom", "", "None");
    c().addTags();
    // Both old rows survive the refused insert, and the single alert carries the trigger's
    // message.
    EXPECT_EQ(stored(first), (Tags{"Old", "kept", "1", ""}));
    EXPECT_EQ(stored(second), (Tags{"Old", "kept", "1", ""}));
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "SQL Error");
    EXPECT_EQ(platform.alerts[0].text, "SQL Error: refused");
    EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle())) << "transaction left open";
    EXPECT_FALSE(c().ProgressPanel->isVisible());
    // Row 0 keeps its "*" because its old tags are still stored.
    EXPECT_TRUE(cell(0, 0).endsWith("*"));
}

TEST_F(Tagging, AFailureInsideABatchLeavesTheListAsTheArchiveHoldsIt)
{
    struct Case {
        const char* what;
        const char* raise;
        int taggedBefore;  // of the messages before the failing third one
    };
    // ABORT undoes only the refused statement, so the two messages tagged before it keep their
    // rows; ROLLBACK ends the whole transaction, so none does. In both cases tagging stops at the
    // third message and the list's "*" marks match the archive.
    const Case cases[] = {
        {"the statement is refused", "ABORT", 2},
        {"the failure ends the transaction", "ROLLBACK", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The previous case's trigger is dropped first so that each case installs its own.
        c().archiveDb.exec("DROP TRIGGER IF EXISTS refuse; DELETE FROM email; DELETE FROM tags;");
        std::vector<int> ids;
        for (int i = 1; i <= 5; ++i) ids.push_back(addEmail(QString("2024-01-0%1 00:00:00").arg(i)));
        // %1 is the third message's id and %2 the RAISE action of the case.
        ASSERT_EQ(c().archiveDb.exec(QString("CREATE TRIGGER refuse BEFORE INSERT ON tags WHEN NEW.id=%1 "
                                             "BEGIN SELECT RAISE(%2, 'refused'); END")
                                         .arg(ids[2])
                                         .arg(k.raise)),
                  SQLITE_OK);
        fill("ORDER BY id");
        table()->selectAll();
        panel("", "k", "", "None");
        platform.alerts.clear();
        c().addTags();
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].text, "SQL Error: refused");
        EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle())) << "transaction left open";
        for (int row = 0; row < 5; ++row) {
            EXPECT_EQ(stored(ids[size_t(row)]).has_value(), row < k.taggedBefore) << row;
            EXPECT_EQ(cell(row, 0).endsWith("*"), row < k.taggedBefore) << row;
        }
    }
}

TEST_F(Tagging, TheCountMovesWhileTaggingAndCancelStopsAfterTheBatch)
{
    // Two full batches and seven more, so the selection spans three batches.
    const int selected = 2 * kTagBatchSize + 7;
    // The inserts run inside one BEGIN and COMMIT.
    ASSERT_EQ(c().archiveDb.exec("BEGIN"), SQLITE_OK);
    for (int i = 0; i < selected; ++i) addEmail("2024-01-01 00:00:00");
    ASSERT_EQ(c().archiveDb.exec("COMMIT"), SQLITE_OK);
    fill("ORDER BY id");
    table()->selectAll();
    panel("", "k", "", "None");
    bool cancelShown = false;
    // The callback gets each count text PaintedProgress records; at "10" it notes whether Cancel
    // is visible and clicks it.
    PaintedProgress painted(c(), [&](const QString& count) {
        if (count != "10") return;
        cancelShown = c().progressUi->parseCancelButton->isVisible();
        c().progressUi->parseCancelButton->click();
    });

    c().addTags();

    EXPECT_TRUE(cancelShown);
    ASSERT_GE(painted.counts.size(), 3) << painted.counts.join(",").toStdString();
    // The first counts are "0" then "10", so the count moves while work goes on rather than only
    // at the end.
    EXPECT_EQ(painted.counts.mid(0, 2), QStringList({"0", "10"}));
    // The batch under way when Cancel came is finished, and nothing after it is begun.
    EXPECT_EQ(single("SELECT count(*) FROM tags"), QString::number(kTagBatchSize));
    // The highest tagged id is that of the first batch's last row in id order, so the first
    // kTagBatchSize rows were tagged and nothing after them.
    EXPECT_EQ(single("SELECT max(id) FROM tags"), QString::number(c().resultRows[kTagBatchSize - 1].emailID));
    int marked = 0;
    for (const Emailrow& r : c().resultRows) marked += r.emailDate.endsWith("*") ? 1 : 0;
    EXPECT_EQ(marked, kTagBatchSize);
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Tagging cancelled");
    // The alert reports how many of the selection were tagged, here kTagBatchSize of 2 ×
    // kTagBatchSize + 7.
    EXPECT_EQ(platform.alerts[0].text, QString("%1 of the %2 selected email were tagged; the others were left as "
                                               "they were.")
                                           .arg(kTagBatchSize)
                                           .arg(selected));
    EXPECT_TRUE(sqlite3_get_autocommit(c().archiveDb.handle()));
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

// Return and Enter act on the panel's default button (Add), wherever the keyboard is but on the other button,
// which acts itself, as in any dialog.
TEST_F(Tagging, ReturnAndEnterActOnAddOrTheFocusedButton)
{
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<QWidget*(VelloranController&)> focus;
        QString keywordsAfter;  // Add merges "blue" into "red"; Replace leaves "blue"
    };
    const Case cases[] = {
        {"Return in a field", Qt::Key_Return, Qt::NoModifier, [](VelloranController& c) { return c.keywordsTextField; },
         "blue red"},
        {"Enter in a field", Qt::Key_Enter, Qt::KeypadModifier,
         [](VelloranController& c) { return c.notesTextField; }, "blue red"},
        {"Return on the priority", Qt::Key_Return, Qt::NoModifier,
         [](VelloranController& c) { return c.priorityButton; }, "blue red"},
        {"Return on Replace", Qt::Key_Return, Qt::NoModifier,
         [](VelloranController& c) { return c.tagPanel->findChild<QPushButton*>("replaceTagsButton"); }, "blue"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c().archiveDb.exec("DELETE FROM email; DELETE FROM tags;");
        const int id = addEmail("2024-01-01 00:00:00");
        addTags(id, "", "red", 0, "");
        fill();
        selectRow(0);
        c().tagEmail();
        // The panel must be the active window before keys are sent, waiting at most kHangGuardMs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(c().tagPanel, kHangGuardMs));
        panel("", "blue", "", "None");
        QWidget* target = k.focus(c());
        target->setFocus();
        platform.alerts.clear();
        QTest::keyClick(target, k.key, k.modifiers);
        ASSERT_TRUE(stored(id).has_value());
        // The stored keywords tell which button acted: "blue red" for Add, "blue" for Replace.
        EXPECT_EQ(stored(id)->keys, k.keywordsAfter);
        EXPECT_EQ(platform.alertTitles(), QStringList{"Done"});
    }
    // The panel is closed once, after all the cases.
    c().tagPanel->close();
}

TEST_F(Tagging, TagCommandWithoutSelectionDoesNothing)
{
    addEmail("2024-01-01 00:00:00");
    fill();
    // With no row selected, tagEmail leaves the panel hidden.
    c().tagEmail();
    EXPECT_FALSE(c().tagPanel->isVisible());
    QAction* action = c().storePanel->findChild<QAction*>("tagEmail");
    ASSERT_NE(action, nullptr);
    selectRow(0);
    // Once a row is selected, the store panel's action named tagEmail opens the tag panel.
    action->trigger();
    EXPECT_TRUE(c().tagPanel->isVisible());
}
