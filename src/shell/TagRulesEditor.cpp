// The tag-rules tab of the settings panel and the sheet that edits one rule. The list is written to the user
// defaults after every change; the panel's Save button does not write it.
#include "shell/Matrix.h"
#include "shell/TagRulesModel.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "ui_settingsPanel.h"
#include "ui_tagRulesSheet.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>
#include <array>

namespace {

// The position of a title is the priority stored for it, and dupRule uses that stored number
// directly as the pop-up index. This order must therefore match the order of the priority pop-up's
// items.
const QStringList kPriorityTitles = {QStringLiteral("None"), QStringLiteral("Lowest"), QStringLiteral("Low"),
                                     QStringLiteral("Medium"), QStringLiteral("High"), QStringLiteral("Highest")};

// One criterion line of the sheet. It is stored as a three-item list: the field title, the
// operator title and the text.
struct CriterionControls {
    QComboBox* field;
    QComboBox* op;
    QLineEdit* text;
};

// Entry i matches entry i of a rule's "ruleCriteria" list, so a saved rule always holds exactly
// four criteria.
std::array<CriterionControls, 4> criterionControls(Ui_tagRulesSheet& ui)
{
    return {{{ui.ruleFieldsButton1, ui.ruleOpsButton1, ui.ruleTextField1},
             {ui.ruleFieldsButton2, ui.ruleOpsButton2, ui.ruleTextField2},
             {ui.ruleFieldsButton3, ui.ruleOpsButton3, ui.ruleTextField3},
             {ui.ruleFieldsButton4, ui.ruleOpsButton4, ui.ruleTextField4}}};
}

// "0" to "5" for the priority titles; any other title is stored as it stands.
QString priorityValue(const QString& title)
{
    // "High" gives index 4 and is stored as "4". A title outside the list, such as "Urgent", gives
    // -1 and is stored unchanged; read back through toInt, it becomes 0.
    const int i = int(kPriorityTitles.indexOf(title));
    return i < 0 ? title : QString::number(i);
}

// A pop-up selects the item of that title; a title it does not offer leaves it as it was.
void selectTitle(QComboBox* box, const QString& title)
{
    // The match is exact and case-sensitive, so a stored "high" does not select "High".
    const int i = box->findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0) box->setCurrentIndex(i);
}

// The selected row of the table: the current row when it is selected, else the first selected; -1 for none.
int selectedRuleRow(const QTableView* view)
{
    const QItemSelectionModel* selection = view->selectionModel();
    // A view with no model set has no selection model.
    if (!selection) return -1;
    const int current = selection->currentIndex().row();
    // When several rows are selected, the current row wins over the others.
    if (current >= 0 && selection->isRowSelected(current, QModelIndex())) return current;
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// show() returns at once, unlike exec(). The sheet's outcome therefore arrives later through
// doAddRule or the rejected signal, while the window modality blocks the settings panel meanwhile.
void showSheet(QDialog* sheet)
{
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

}  // namespace

// Must run before wireTagRulesEditor, which dereferences tagRulesUi and connects to tagRulesSheet.
// The shared form object stays alive for every later method that reaches its controls.
void VelloranController::buildTagRulesSheet()
{
    tagRulesSheet = new QDialog(settingsPanel, Qt::Sheet);
    auto ui = std::make_shared<Ui::tagRulesSheet>();
    ui->setupUi(tagRulesSheet);
    tagRulesUi = ui;
    tagRulesSheet->setWindowModality(Qt::WindowModal);
}

void VelloranController::wireTagRulesEditor()
{
    QTableView* view = settingsUi->tagRulesTableView;
    // The model reads tagRuleRows through this accessor on every call. Changes to the vector show
    // only after tagRulesModel->reload().
    tagRulesModel = new TagRulesModel([this]() -> const std::vector<TagRulesRow>& { return tagRuleRows; }, this);
    view->setModel(tagRulesModel);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    view->horizontalHeader()->setStretchLastSection(true);
    // When refuseWhileBusy returns true, the click changes neither the row nor the stored rule.
    connect(tagRulesModel, &TagRulesModel::checkClicked, this, [this](int row, bool checked) {
        if (!refuseWhileBusy()) didClickRuleCheck(row, checked);
    });

    Ui_tagRulesSheet& ui = *tagRulesUi;
    connect(settingsUi->addTagRuleButton, &QAbstractButton::clicked, this, command(&VelloranController::addRule));
    connect(settingsUi->editTagRuleButton, &QAbstractButton::clicked, this, command(&VelloranController::editRule));
    connect(settingsUi->dupTagRuleButton, &QAbstractButton::clicked, this, command(&VelloranController::dupRule));
    connect(settingsUi->deleteTagRuleButton, &QAbstractButton::clicked, this, command(&VelloranController::removeRule));
    connect(ui.doAddRuleButton, &QAbstractButton::clicked, this, command(&VelloranController::doAddRule));
    connect(ui.cancelTagRulesSheetButton, &QAbstractButton::clicked, tagRulesSheet, &QDialog::reject);
    connect(ui.resetRulesButton, &QAbstractButton::clicked, this, command(&VelloranController::resetRules));
    // activated fires only on a user's choice, not on setCurrentIndex. So resetRules and
    // fillRuleCatButton never overwrite the category text.
    connect(ui.ruleCatButton, &QComboBox::activated, this, [this] { chooseRuleCat(); });
    // Escape and the window's close button cancel as the Cancel button does.
    connect(tagRulesSheet, &QDialog::rejected, this, [this] { cancelTagRulesSheet(); });
}

// Criterion line i gets field item i, clamped to the last item. With three fields, the fourth line
// gets item 2; an empty pop-up gets -1, meaning no selection. The description and the ruleAll
// pop-up are not reset here.
void VelloranController::resetRules()
{
    Ui_tagRulesSheet& ui = *tagRulesUi;
    const auto criteria = criterionControls(ui);
    for (int i = 0; i < int(criteria.size()); ++i) {
        criteria[size_t(i)].field->setCurrentIndex(std::min(i, criteria[size_t(i)].field->count() - 1));
        criteria[size_t(i)].op->setCurrentIndex(0);
        criteria[size_t(i)].text->clear();
    }
    ui.ruleCatButton->setCurrentIndex(0);
    ui.ruleCatTextField->clear();
    ui.ruleKeywordsTextField->clear();
    ui.ruleNotesTextField->clear();
    ui.rulePriorityButton->setCurrentIndex(0);
    // Cell (0,0) is the first choice of tagOrExclude. doAddRule stores the row selected in this
    // matrix.
    matrixSelectCell(ui.tagOrExcludeMatrix, 0, 0);
}

void VelloranController::addRule()
{
    // The default name is the number of rules in memory plus one. With three rules the new one is
    // named "rule4". The name is set before resetRules, which leaves the description alone.
    tagRulesUi->ruleDescTextField->setText(QStringLiteral("rule%1").arg(tagRules.size() + 1));
    resetRules();
    // A cleared flag makes doAddRule append the rule instead of replacing the selected one.
    ruleEditing = 0;
    editedRuleCriteria.clear();
    showSheet(tagRulesSheet);
}

void VelloranController::editRule()
{
    // Fills the sheet through dupRule; only the flag differs from a copy, and doAddRule reads it
    // to replace the selected rule in place.
    if (selectedRuleRow(settingsUi->tagRulesTableView) < 0) return;
    ruleEditing = 1;
    dupRule();
}

void VelloranController::dupRule()
{
    const int row = selectedRuleRow(settingsUi->tagRulesTableView);
    if (row < 0) return;
    // The list is reread from the preferences, so the sheet shows the stored rule. A selected row
    // beyond the stored list opens nothing.
    tagRules = prefs.list(QStringLiteral("tagRules"));
    if (row >= tagRules.size()) return;
    const QVariantMap rule = tagRules[row].toMap();

    Ui_tagRulesSheet& ui = *tagRulesUi;
    // A stored title that the pop-up lacks leaves its earlier choice, since resetRules does not
    // reset this pop-up.
    selectTitle(ui.ruleAllButton, rule.value(QStringLiteral("ruleAll")).toString());
    ui.ruleCatTextField->setText(rule.value(QStringLiteral("ruleCat")).toString());
    ui.ruleDescTextField->setText(rule.value(QStringLiteral("ruleDescription")).toString());
    ui.ruleKeywordsTextField->setText(rule.value(QStringLiteral("ruleKeywords")).toString());
    ui.ruleNotesTextField->setText(rule.value(QStringLiteral("ruleNotes")).toString());
    // The priority is stored as a string from "0" to "5" and used as the index. A non-numeric
    // value gives 0, the first item; an out-of-range value keeps the current item.
    const int priority = rule.value(QStringLiteral("rulePriority")).toString().toInt();
    if (priority >= 0 && priority < ui.rulePriorityButton->count()) ui.rulePriorityButton->setCurrentIndex(priority);

    // A copied or hand-edited file may hold fewer or shorter criteria: what is there is shown, the other
    // controls stay as they were.
    editedRuleCriteria = rule.value(QStringLiteral("ruleCriteria")).toList();
    const auto controls = criterionControls(ui);
    for (int i = 0; i < int(controls.size()) && i < editedRuleCriteria.size(); ++i) {
        const QVariantList criterion = editedRuleCriteria[i].toList();
        const CriterionControls& c = controls[size_t(i)];
        if (criterion.size() > 0) selectTitle(c.field, criterion[0].toString());
        if (criterion.size() > 1) selectTitle(c.op, criterion[1].toString());
        if (criterion.size() > 2) c.text->setText(criterion[2].toString());
    }
    // A rule with no "tagOrExclude" key reads as 0, the first row.
    matrixSelectCell(ui.tagOrExcludeMatrix, rule.value(QStringLiteral("tagOrExclude")).toInt(), 0);
    showSheet(tagRulesSheet);
}

void VelloranController::doAddRule()
{
    // The stored list replaces the one in memory only when it is held as a list. Otherwise the
    // list in memory is kept.
    if (prefs.value(QStringLiteral("tagRules")).typeId() == QMetaType::QVariantList)
        tagRules = prefs.list(QStringLiteral("tagRules"));

    Ui_tagRulesSheet& ui = *tagRulesUi;
    // Control characters pasted into a field cannot be stored in the preferences file: the rule goes without
    // them, so that the rule in force is the one stored.
    auto text = [](const QLineEdit* field) { return PropertyList::xmlText(field->text()); };
    QVariantList criteria;
    for (const CriterionControls& c : criterionControls(ui))
        criteria.append(QVariant(QVariantList{c.field->currentText(), c.op->currentText(), text(c.text)}));
    editedRuleCriteria = criteria;
    const QString description = text(ui.ruleDescTextField);
    QVariantMap rule = {
        {QStringLiteral("ruleDescription"), description},
        {QStringLiteral("ruleAll"), ui.ruleAllButton->currentText()},
        {QStringLiteral("ruleCriteria"), criteria},
        {QStringLiteral("ruleCat"), text(ui.ruleCatTextField)},
        {QStringLiteral("ruleKeywords"), text(ui.ruleKeywordsTextField)},
        {QStringLiteral("ruleNotes"), text(ui.ruleNotesTextField)},
        {QStringLiteral("rulePriority"), priorityValue(ui.rulePriorityButton->currentText())},
        {QStringLiteral("tagOrExclude"), std::max(0, matrixSelectedRow(ui.tagOrExcludeMatrix))},
        {QStringLiteral("ruleActive"), 0},
    };
    TagRulesRow newRow{0, description};

    const int row = selectedRuleRow(settingsUi->tagRulesTableView);
    // The rule is replaced only when the sheet was opened by Edit and the selected row still
    // exists in both the table rows and the stored list.
    if (ruleEditing && row >= 0 && row < int(tagRuleRows.size()) && row < tagRules.size()) {
        // An edited rule keeps its on or off state. A switched-off rule stays off after editing.
        newRow.tagRuleCheck = tagRuleRows[size_t(row)].tagRuleCheck;
        tagRuleRows[size_t(row)] = newRow;
        ruleEditing = 0;
        rule.insert(QStringLiteral("ruleActive"), newRow.tagRuleCheck);
        tagRules[row] = rule;
    } else {
        // A new rule, a copy, or an edit whose row has gone: always added at the end, switched on.
        newRow.tagRuleCheck = 1;
        tagRuleRows.push_back(newRow);
        rule.insert(QStringLiteral("ruleActive"), 1);
        tagRules.append(rule);
    }
    // The list is saved first. The sheet's fields are then reset and the sheet hidden, and the
    // table is repainted last from tagRuleRows.
    saveRules();
    cancelTagRulesSheet();
    tagRulesModel->reload();
}

void VelloranController::cancelTagRulesSheet()
{
    ruleEditing = 0;
    resetRules();
    // hide() emits no rejected signal, unlike reject(). So calling this from doAddRule does not
    // run it a second time.
    if (tagRulesSheet->isVisible()) tagRulesSheet->hide();
}

void VelloranController::removeRule()
{
    std::vector<int> rows;
    if (const QItemSelectionModel* selection = settingsUi->tagRulesTableView->selectionModel())
        for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
    if (rows.empty()) return;
    // Rows are erased highest first, so each erasure leaves the indices still to erase valid.
    // Selected rows 1 and 3 erase 3, then 1.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        // Each list is bounds-checked on its own, because the table rows and the stored list may
        // differ in length.
        if (row < int(tagRuleRows.size())) tagRuleRows.erase(tagRuleRows.begin() + row);
        if (row < tagRules.size()) tagRules.removeAt(row);
    }
    tagRulesModel->reload();
    // The selection is cleared after the reload, so no row stays selected at a position whose rule
    // has gone.
    settingsUi->tagRulesTableView->clearSelection();
    saveRules();
}

void VelloranController::didClickRuleCheck(int row, bool checked)
{
    // The box of the clicked row has the new state, whichever row is selected.
    if (row < 0 || row >= int(tagRuleRows.size()) || row >= tagRules.size()) return;
    // The table row, the stored "ruleActive" value and the saved file are all updated from the one
    // click.
    tagRuleRows[size_t(row)].tagRuleCheck = checked ? 1 : 0;
    tagRulesModel->reload();
    QVariantMap rule = tagRules[row].toMap();
    rule.insert(QStringLiteral("ruleActive"), checked ? 1 : 0);
    tagRules[row] = rule;
    saveRules();
}

void VelloranController::chooseRuleCat()
{
    // Picking a category copies it into the text field, and "None" clears the field. A category
    // literally named "None" cannot be set through the pop-up.
    const QString title = tagRulesUi->ruleCatButton->currentText();
    if (title == QLatin1String("None"))
        tagRulesUi->ruleCatTextField->clear();
    else
        tagRulesUi->ruleCatTextField->setText(title);
}

void VelloranController::saveRules()
{
    // The registered default is updated along with the stored value, so both hold the same list.
    defaultPrefs.insert(QStringLiteral("tagRules"), tagRules);
    prefs.setValue(QStringLiteral("tagRules"), tagRules);
    prefs.registerDefaults(defaultPrefs);
    // A preferences file that cannot be written has no message of its own; the rules stay in force.
    prefs.synchronize();
}

void VelloranController::fillRuleCatButton()
{
    // The pop-up is rebuilt from categoryList with "None" first and empty names skipped. The
    // earlier choice is reselected when it is still offered; otherwise the first item, "None",
    // stays current.
    QComboBox* box = tagRulesUi->ruleCatButton;
    const QString chosen = box->currentText();
    box->clear();
    box->addItem(QStringLiteral("None"));
    for (const QString& category : categoryList)
        if (!category.isEmpty()) box->addItem(category);
    selectTitle(box, chosen);
}
