// The tag-rules tab and its sheet: adding, editing, duplicating, removing and switching rules, each change
// written to the user defaults at once, and rules made here applied by a real archive run.
#include "shell/Matrix.h"
#include "HangGuard.h"
#include "shell/TagRulesModel.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"
#include "ui_tagRulesSheet.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QXmlStreamReader>

namespace {

// Builds one rule in the shape stored under tagRules. The keys not under test get fixed values,
// and the category is made from the description, so rule("none", 1) carries ruleCat "Cat-none",
// which the duplicate check looks for. ruleActive is passed as an int, the switch the tests turn
// on and off.
QVariantMap rule(const QString& description, int active, const QVariantList& criteria = {})
{
    return {{"ruleDescription", description}, {"ruleActive", active},  {"ruleAll", "any"},
            {"ruleCat", "Cat-" + description},  {"ruleKeywords", "kw"}, {"ruleNotes", "n"},
            {"rulePriority", "2"},              {"tagOrExclude", 0},    {"ruleCriteria", criteria}};
}

// One ruleCriteria entry: a three-element list of field name, operator and text, compared whole
// against what the sheet stores for one row.
QVariantList criterion(const QString& field, const QString& op, const QString& text)
{
    return {field, op, text};
}

class TagRulesEditor : public ::testing::Test {
protected:
    // The archive is opened before getPrefs, as at start. The temp folder is made before either
    // call. Alerts raised during setup are cleared so each test counts only its own.
    void SetUp() override
    {
        c = std::make_unique<VelloranController>(platform, QStringList{"/usr/bin/velloran"});
        c->settingsUi->dbPath->setText(home.file("archive.db"));
        c->tempFolder = home.file("tmp");
        QDir().mkpath(c->tempFolder);
        c->openDatabase();
        c->getPrefs();
        platform.alerts.clear();
    }

    // Rules as a copied preferences file holds them, loaded as at start.
    void storeRules(const QVariantList& rules)
    {
        c->prefs.setValue("tagRules", rules);
        // The defaults are flushed to the file before getPrefs reloads them, so the rules go
        // through the same load as at start.
        c->prefs.synchronize();
        c->getPrefs();
    }

    // Reads the plist straight from the test home instead of asking the controller, so each check
    // is on what was actually written to disk.
    QVariantList storedRules()
    {
        bool ok = false;
        return PropertyList::readFile(home.file("Library/Preferences/org.velloran.Velloran.plist"), &ok)
            .toMap()
            .value("tagRules")
            .toList();
    }

    // Adds each row whole to the selection through the selection model, so several rows can be
    // chosen together as for the multi-row delete. The last row given becomes current. Column 1
    // holds the description.
    void select(std::initializer_list<int> rows)
    {
        QTableView* view = c->settingsUi->tagRulesTableView;
        view->clearSelection();
        for (int r : rows) {
            view->selectionModel()->setCurrentIndex(view->model()->index(r, 1),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    Ui_tagRulesSheet& sheet() { return *c->tagRulesUi; }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
};

}  // namespace

TEST_F(TagRulesEditor, AddProposesTheNextNameAndFourDifferentFields)
{
    storeRules({rule("a", 1), rule("b", 1), rule("c", 1)});
    // Text left over from an earlier session, which Add must clear.
    sheet().ruleTextField2->setText("left over");
    sheet().ruleCatTextField->setText("left over");
    c->settingsUi->addTagRuleButton->click();
    EXPECT_TRUE(c->tagRulesSheet->isVisible());
    EXPECT_EQ(c->tagRulesSheet->parentWidget(), c->settingsPanel);
    // Three rules are stored, so the proposed name counts on to rule4.
    EXPECT_EQ(sheet().ruleDescTextField->text(), "rule4");
    const QStringList fields = {sheet().ruleFieldsButton1->currentText(), sheet().ruleFieldsButton2->currentText(),
                                sheet().ruleFieldsButton3->currentText(), sheet().ruleFieldsButton4->currentText()};
    EXPECT_EQ(fields, QStringList({"from", "to", "subject", "body"}));
    for (QComboBox* op : {sheet().ruleOpsButton1, sheet().ruleOpsButton2, sheet().ruleOpsButton3, sheet().ruleOpsButton4})
        EXPECT_EQ(op->currentText(), "contains");
    EXPECT_TRUE(sheet().ruleTextField2->text().isEmpty());
    EXPECT_TRUE(sheet().ruleCatTextField->text().isEmpty());
    EXPECT_EQ(sheet().rulePriorityButton->currentText(), "None");
    EXPECT_EQ(matrixSelectedRow(sheet().tagOrExcludeMatrix), 0);
    // ruleEditing is 0 after Add, as after Duplicate. It is 1 while the rule in row 1 is edited in
    // a later test.
    EXPECT_EQ(c->ruleEditing, 0);
}

TEST_F(TagRulesEditor, NewRuleIsStoredAtTheEndSwitchedOnWithItsTypes)
{
    storeRules({rule("a", 0)});
    c->addRule();
    sheet().ruleAllButton->setCurrentText("all");
    sheet().ruleFieldsButton1->setCurrentText("mailbox");
    sheet().ruleOpsButton1->setCurrentText("does not contain");
    sheet().ruleTextField1->setText("Junk");
    sheet().ruleCatTextField->setText("Work");
    sheet().ruleKeywordsTextField->setText("red blue");
    sheet().ruleNotesTextField->setText("see me");
    sheet().rulePriorityButton->setCurrentText("High");
    // Row 1 of the matrix is the choice stored as tagOrExclude 1. The archive-run test uses the
    // same cell to keep messages out.
    matrixSelectCell(sheet().tagOrExcludeMatrix, 1, 0);
    sheet().doAddRuleButton->click();
    EXPECT_FALSE(c->tagRulesSheet->isVisible());

    const QVariantList stored = storedRules();
    ASSERT_EQ(stored.size(), 2);
    const QVariantMap r = stored[1].toMap();
    EXPECT_EQ(r.value("ruleDescription"), "rule2");
    EXPECT_EQ(r.value("ruleAll"), "all");
    // Integers come back from the plist as LongLong, so this shows the switch and the matrix
    // choice were written as numbers and not as text.
    EXPECT_EQ(r.value("ruleActive").typeId(), QMetaType::LongLong);
    EXPECT_EQ(r.value("ruleActive").toInt(), 1);
    EXPECT_EQ(r.value("tagOrExclude").typeId(), QMetaType::LongLong);
    EXPECT_EQ(r.value("tagOrExclude").toInt(), 1);
    // Priority is stored as text: High becomes "4".
    EXPECT_EQ(r.value("rulePriority"), "4");
    EXPECT_EQ(r.value("ruleCat"), "Work");
    EXPECT_EQ(r.value("ruleKeywords"), "red blue");
    EXPECT_EQ(r.value("ruleNotes"), "see me");
    const QVariantList criteria = r.value("ruleCriteria").toList();
    // The rule keeps four criteria, one per row of the sheet, though only the first was filled.
    // The untouched fourth row keeps its proposed body, contains and empty text.
    ASSERT_EQ(criteria.size(), 4);
    EXPECT_EQ(criteria[0].toList(), criterion("mailbox", "does not contain", "Junk"));
    EXPECT_EQ(criteria[3].toList(), criterion("body", "contains", ""));
    const QAbstractItemModel* model = c->settingsUi->tagRulesTableView->model();
    ASSERT_EQ(model->rowCount(), 2);
    // Column 0 is the check box, ticked because new rules are stored switched on.
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->index(1, 1).data().toString(), "rule2");
    EXPECT_EQ(TagRulesModel::columnIdentifier(0), "tagRuleCheck");

    // Reopening the rule shows High again.
    select({1});
    c->editRule();
    EXPECT_EQ(sheet().rulePriorityButton->currentText(), "High");
    EXPECT_EQ(sheet().ruleFieldsButton1->currentText(), "mailbox");
    EXPECT_EQ(matrixSelectedRow(sheet().tagOrExcludeMatrix), 1);
    c->cancelTagRulesSheet();
}

TEST_F(TagRulesEditor, EditKeepsTheSwitchDuplicateMakesAnActiveCopy)
{
    // The criterion is wrapped in QVariant because a braced list holding a single QVariantList
    // would copy that list. That would give three loose strings instead of one nested criterion.
    storeRules({rule("on", 1), rule("off", 0, {QVariant(criterion("from", "contains", "x"))})});
    select({1});
    c->settingsUi->editTagRuleButton->click();
    EXPECT_EQ(c->ruleEditing, 1);
    EXPECT_EQ(sheet().ruleDescTextField->text(), "off");
    sheet().ruleNotesTextField->setText("changed");
    c->doAddRule();
    QVariantList stored = storedRules();
    ASSERT_EQ(stored.size(), 2);
    // Editing keeps the rule's own switch, here off, while the notes change.
    EXPECT_EQ(stored[1].toMap().value("ruleActive").toInt(), 0);
    EXPECT_EQ(stored[1].toMap().value("ruleNotes"), "changed");
    EXPECT_EQ(c->ruleEditing, 0);

    select({1});
    c->settingsUi->dupTagRuleButton->click();
    // Duplicate opens the sheet as Add does, so saving appends a rule instead of overwriting row
    // 1.
    EXPECT_EQ(c->ruleEditing, 0);
    c->doAddRule();
    stored = storedRules();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[2].toMap().value("ruleDescription"), "off");
    // The copy is switched on although its source is off.
    EXPECT_EQ(stored[2].toMap().value("ruleActive").toInt(), 1);
    EXPECT_EQ(stored[2].toMap().value("ruleCriteria").toList().value(0).toStringList(),
              QStringList({"from", "contains", "x"}));
}

TEST_F(TagRulesEditor, RemoveCancelAndSwitchingKeepTheOtherRulesWhole)
{
    storeRules({rule("a", 1), rule("b", 1), rule("c", 1)});
    // Rows 0 and 2 go in one click, leaving only b.
    select({0, 2});
    c->settingsUi->deleteTagRuleButton->click();
    QVariantList stored = storedRules();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toMap().value("ruleDescription"), "b");
    // tagRuleRows, the rows behind the table, shrink with the stored list.
    EXPECT_EQ(c->tagRuleRows.size(), 1u);

    // Add a rule, open Add again and cancel, switch the other rule off: the new rule keeps its criteria.
    c->addRule();
    sheet().ruleTextField1->setText("one");
    sheet().ruleTextField4->setText("four");
    c->doAddRule();
    c->addRule();
    sheet().ruleTextField1->setText("abandoned");
    sheet().cancelTagRulesSheetButton->click();
    EXPECT_FALSE(c->tagRulesSheet->isVisible());
    EXPECT_EQ(storedRules().size(), 2);
    select({1});  // the box clicked below is in another row than the selected one
    QAbstractItemModel* model = c->settingsUi->tagRulesTableView->model();
    // Unticking row 0 is written at once. The checks below show the rule in row 1 is stored with
    // its own criteria, not with the text abandoned in the cancelled sheet.
    model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    stored = storedRules();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].toMap().value("ruleActive").toInt(), 0);
    EXPECT_EQ(stored[1].toMap().value("ruleActive").toInt(), 1);
    const QVariantList criteria = stored[1].toMap().value("ruleCriteria").toList();
    EXPECT_EQ(criteria.value(0).toList(), criterion("from", "contains", "one"));
    EXPECT_EQ(criteria.value(3).toList(), criterion("body", "contains", "four"));
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The row behind the table follows the box to 0.
    EXPECT_EQ(c->tagRuleRows[0].tagRuleCheck, 0);
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(storedRules()[0].toMap().value("ruleActive").toInt(), 1);
}

TEST_F(TagRulesEditor, ShortCriteriaFillOnlyWhatIsThere)
{
    // The first rule's second criterion has only a field; the second rule has no criteria at all.
    storeRules({rule("short", 1, {criterion("subject", "does not contain", "x"), QVariantList{"mailbox"}}),
                rule("none", 1)});
    c->addRule();  // presets the controls
    sheet().ruleTextField2->setText("kept");
    c->cancelTagRulesSheet();
    // Set again after cancelling, so the field holds "kept" when editing starts, whatever the
    // cancel did to it.
    sheet().ruleTextField2->setText("kept");
    select({0});
    c->editRule();
    EXPECT_EQ(sheet().ruleFieldsButton1->currentText(), "subject");
    EXPECT_EQ(sheet().ruleOpsButton1->currentText(), "does not contain");
    EXPECT_EQ(sheet().ruleTextField1->text(), "x");
    EXPECT_EQ(sheet().ruleFieldsButton2->currentText(), "mailbox");
    EXPECT_EQ(sheet().ruleOpsButton2->currentText(), "contains");  // as it was
    // The criterion has no text, so the field keeps what it held.
    EXPECT_EQ(sheet().ruleTextField2->text(), "kept");
    // The third row has no criterion and keeps what Add proposed.
    EXPECT_EQ(sheet().ruleFieldsButton3->currentText(), "subject");
    c->cancelTagRulesSheet();

    select({1});  // no criteria at all: the controls stay as they were
    sheet().ruleTextField1->setText("stays");
    c->dupRule();
    EXPECT_EQ(sheet().ruleTextField1->text(), "stays");
    // The category still comes from the duplicated rule although no criteria were copied.
    EXPECT_EQ(sheet().ruleCatTextField->text(), "Cat-none");
    c->cancelTagRulesSheet();
    EXPECT_EQ(storedRules().size(), 2);
}

TEST_F(TagRulesEditor, CategoryPopUpOffersTheArchivesCategories)
{
    // A category in the archive's tags table, which the pop-up should offer once savePreferences
    // has run.
    ASSERT_EQ(c->archiveDb.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(1,'Travel','','','')"),
              SQLITE_OK);
    c->savePreferences();
    QComboBox* box = sheet().ruleCatButton;
    // "None" comes first, then the archive's categories.
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "None");
    EXPECT_EQ(box->itemText(1), "Travel");
    box->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only on a user's choice, so the
    // signal is sent by hand.
    emit box->activated(1);
    EXPECT_EQ(sheet().ruleCatTextField->text(), "Travel");
    box->setCurrentIndex(0);
    emit box->activated(0);
    // Choosing None clears the text field instead of writing "None" into it.
    EXPECT_TRUE(sheet().ruleCatTextField->text().isEmpty());
}

TEST_F(TagRulesEditor, RulesMadeInTheSheetTagAndExcludeInAnArchiveRun)
{
    // Builds one mbox message: a From separator line, headers, a blank line, a one-line body and a
    // closing blank line.
    auto message = [](const QByteArray& subject, const QByteArray& from) {
        return "From x Mon Jul  1 10:00:00 2024\nFrom: " + from + "\nTo: r@example.com\nSubject: " + subject +
               "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\n\nHello.\n\n";
    };
    const QString mbox = home.write("in.mbox", message("Invoice 7", "shop@example.com") +
                                                   message("Newsletter", "news@example.com") +
                                                   message("Hi", "friend@example.com"));
    c->addRule();  // tag invoices
    sheet().ruleFieldsButton1->setCurrentText("subject");
    sheet().ruleTextField1->setText("Invoice");
    sheet().ruleCatTextField->setText("Bills");
    sheet().ruleKeywordsTextField->setText("paid");
    // High should reach the tags table as priority 4.
    sheet().rulePriorityButton->setCurrentText("High");
    c->doAddRule();
    c->addRule();  // keep newsletters out
    sheet().ruleFieldsButton1->setCurrentText("from");
    sheet().ruleTextField1->setText("news@");
    // Row 1 of the matrix makes this rule exclude the messages it matches.
    matrixSelectCell(sheet().tagOrExcludeMatrix, 1, 0);
    c->doAddRule();

    // The platform double hands this path back when openMbox asks for a file.
    platform.openAnswers.enqueue({mbox});
    c->openMbox();
    // The spy is made before parseEmail starts, so the signal cannot be missed. The wait is
    // bounded by the hang guard.
    QSignalSpy finished(c.get(), &VelloranController::runFinished);
    c->parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));

    QStringList subjects;
    c->archiveDb.exec("SELECT subj_fld FROM email ORDER BY id", [&](const Row& r) {
        subjects << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    // The newsletter was kept out; the other two were archived in file order.
    EXPECT_EQ(subjects, QStringList({"Invoice 7", "Hi"}));
    QStringList tags;
    c->archiveDb.exec("SELECT subj_fld,cat_fld,key_fld,priority_fld FROM email JOIN tags ON tags.id=email.id",
                      [&](const Row& r) {
                          tags << QString::fromUtf8(r.bytes(0)) + "|" + QString::fromUtf8(r.bytes(1)) + "|" +
                                      QString::fromUtf8(r.bytes(2)) + "|" + QString::fromUtf8(r.bytes(3));
                          return 0;
                      });
    // On failure the message lists every tag row found.
    EXPECT_TRUE(tags.contains("Invoice 7|Bills|paid|4")) << tags.join(", ").toStdString();
}

TEST_F(TagRulesEditor, ControlCharactersPastedIntoARuleAreDroppedAndTheFileStaysXml)
{
    c->addRule();
    // Control characters go into three fields. The tab in the notes is kept, as tab is allowed in
    // XML.
    sheet().ruleDescTextField->setText(QStringLiteral("Bills\x07"));
    sheet().ruleTextField1->setText(QStringLiteral("inv\x1boice"));
    sheet().ruleKeywordsTextField->setText(QStringLiteral("pay\x0bment"));
    sheet().ruleNotesTextField->setText(QStringLiteral("line\tone"));
    sheet().doAddRuleButton->click();

    const QVariantList rules = storedRules();
    ASSERT_EQ(rules.size(), 1);
    const QVariantMap stored = rules[0].toMap();
    EXPECT_EQ(stored.value("ruleDescription"), "Bills");
    EXPECT_EQ(stored.value("ruleCriteria").toList()[0].toList()[2], "invoice");
    EXPECT_EQ(stored.value("ruleKeywords"), "payment");
    EXPECT_EQ(stored.value("ruleNotes"), "line\tone");
    // The rule in force is the one stored.
    EXPECT_EQ(c->tagRules, rules);
    // The table row shows the cleaned description too.
    EXPECT_EQ(c->tagRuleRows.back().tagRuleDesc, "Bills");

    QFile file(home.file("Library/Preferences/org.velloran.Velloran.plist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reading to the end makes any character that XML forbids in the written file show up as a
    // parse error.
    QXmlStreamReader reader(file.readAll());
    while (!reader.atEnd()) reader.readNext();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
}
