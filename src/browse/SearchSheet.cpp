// The search sheet: opening it over the whole archive or over the results, running or cancelling it, the
// quick date picks, the attachment-type sheet, the tag filters, the mailbox and keyword drop-downs and the
// resets. The sheet's translation into SQL is SearchSql.cpp.
#include "browse/PopupComboBox.h"
#include "browse/SearchSql.h"
#include "browse/SearchWindows.h"
#include "shell/PopUpTitles.h"
#include "store/RowCallbacks.h"

#include "ui_ProgressPanel.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

#include <cstdio>

namespace {

std::array<QComboBox*, 8> fieldButtons(Ui::retrievePanel& ui)
{
    return {ui.fieldButton1, ui.fieldButton2, ui.fieldButton3, ui.fieldButton4,
            ui.fieldButton5, ui.fieldButton6, ui.fieldButton7, ui.fieldButton8};
}
// There are nine: one per search line, plus the ninth, which becomes opsTitles[8] and joins the
// attachment-type criterion.
std::array<QComboBox*, 9> opsButtons(Ui::retrievePanel& ui)
{
    return {ui.opsButton1, ui.opsButton2, ui.opsButton3, ui.opsButton4, ui.opsButton5,
            ui.opsButton6, ui.opsButton7, ui.opsButton8, ui.opsButton9};
}
std::array<QLineEdit*, 8> searchTextFields(Ui::retrievePanel& ui)
{
    return {ui.searchTextField1, ui.searchTextField2, ui.searchTextField3, ui.searchTextField4,
            ui.searchTextField5, ui.searchTextField6, ui.searchTextField7, ui.searchTextField8};
}
// The order is begin month, day and year, then end month, day and year. setDates and makeSearchSQL
// both rely on it.
std::array<QComboBox*, 6> datePopUps(Ui::retrievePanel& ui)
{
    return {ui.beginMo, ui.beginDa, ui.beginYr, ui.endMo, ui.endDa, ui.endYr};
}
// The index order is the order in which makeSearchSql maps attachment types to their extension
// lists.
std::array<QCheckBox*, 5> attachTypeChecks(Ui::attchTypeSheet& ui)
{
    return {ui.graphicsTypeCheck, ui.docsTypeCheck, ui.audioTypeCheck, ui.videoTypeCheck, ui.compressedTypeCheck};
}

// Collects the non-empty first column of each row: the drop-downs' own list, not the shared categories.
int collectNonEmpty(QStringList& into, const Row& row)
{
    // Returns 0 for every row, including the empty ones that are skipped.
    const QString text = columnText(row, 0);
    if (!text.isEmpty()) into.append(text);
    return 0;
}

// titles needs at least six entries in datePopUps order. The quick picks pass a three-entry list
// doubled, so begin and end are the same.
void setDates(Ui::retrievePanel& ui, const QStringList& titles)
{
    const auto boxes = datePopUps(ui);
    for (int i = 0; i < 6; ++i) selectTitle(boxes[i], titles[i]);
}

// Pads to two digits: 3 becomes "03" and 12 stays "12".
QString twoDigits(int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

}  // namespace

// Must run before wireSearchActions, which connects to these forms. The saved-searches selection
// model only exists once setModel has run here. retrieveUi must already be set up for the year
// boxes.
void VelloranController::buildSearchWindows()
{
    searchUi = std::make_shared<SearchWindows>();
    const int thisYear = searchUi->today().year();
    fillYears(retrieveUi->beginYr, thisYear);
    fillYears(retrieveUi->endYr, thisYear);

    // A window-modal sheet blocks the search panel until the type choice is set or cancelled.
    attchTypeSheet = new QDialog(retrievePanel, Qt::Sheet);
    searchUi->attchType.setupUi(attchTypeSheet);
    attchTypeSheet->setWindowModality(Qt::WindowModal);

    // Both panels work over the open search sheet, so they belong to it.
    savedSearchesPanel = new QDialog(retrievePanel);
    searchUi->saved.setupUi(savedSearchesPanel);
    // The model is parented to its view, so it is destroyed with the view.
    searchUi->savedSearchesModel = new QStringListModel(searchUi->saved.savedSearchesTableView);
    searchUi->saved.savedSearchesTableView->setModel(searchUi->savedSearchesModel);
    searchUi->saved.savedSearchesTableView->horizontalHeader()->setStretchLastSection(true);
    searchUi->saved.savedSearchesTableView->horizontalHeader()->hide();

    SQLPanel = new QDialog(retrievePanel);
    searchUi->sql.setupUi(SQLPanel);

    // The statistics windows belong to the store panel, not the search sheet.
    statsPanel = new QDialog(storePanel);
    searchUi->stats.setupUi(statsPanel);
    fillYears(searchUi->stats.beginStatsYr, thisYear);
    fillYears(searchUi->stats.endStatsYr, thisYear);
    statsWindow = new QWidget(storePanel, Qt::Window);
    searchUi->statsView.setupUi(statsWindow);
}

void VelloranController::wireSearchActions()
{
    Ui::retrievePanel& r = *retrieveUi;
    // Every button's click goes through command(op) rather than calling the member directly.
    auto on = [this](QAbstractButton* b, void (VelloranController::*op)()) {
        connect(b, &QAbstractButton::clicked, this, command(op));
    };
    on(storeUi->searchButton, &VelloranController::retrieveFromDB);
    on(storeUi->listSearchButton, &VelloranController::retrieveFromList);
    on(storeUi->browseButton, &VelloranController::browseDatabase);
    on(r.retrieveEmailsButton, &VelloranController::retrieveEmails);
    on(r.cancelRetrieveButton, &VelloranController::cancelRetrieve);
    on(r.dayButton, &VelloranController::doDay);
    on(r.weekButton, &VelloranController::doWeek);
    on(r.monthButton, &VelloranController::doMonth);
    on(r.yearButton, &VelloranController::doYear);
    on(r.attchTypesButton, &VelloranController::doAttchTypes);
    on(r.resetRetrieveButton, &VelloranController::resetRetrieve);
    on(r.resetTagSearchButton, &VelloranController::resetTagSearch);
    on(r.savedSearchesButton, &VelloranController::savedSearchesFromSheet);
    on(r.sqlButton, &VelloranController::editSqlString);
    // The two boxes follow their state, however it changes (a click, the keyboard, an assistive tool).
    connect(r.withTagsCheck, &QAbstractButton::toggled, this, [this] { checkWithTags(); });
    connect(r.withoutTagsCheck, &QAbstractButton::toggled, this, [this] { checkWithoutTags(); });
    // The drop-downs read the archive as they open; inside long work they show what they held.
    connect(r.mailboxesButton, &PopupComboBox::aboutToShowPopup, this, [this] {
        if (!longWorkGoing()) setMailboxField();
    });
    // activated fires only when the user picks an item, so the clear and reload in setMailboxField
    // do not fill a search line.
    connect(r.mailboxesButton, &QComboBox::activated, this,
            [this](int i) { mailboxChosen(retrieveUi->mailboxesButton->itemText(i)); });
    connect(r.keywordsButton, &PopupComboBox::aboutToShowPopup, this, [this] {
        if (!longWorkGoing()) setKeywordsField();
    });
    connect(r.keywordsButton, &QComboBox::activated, this,
            [this](int i) { keywordsChosen(retrieveUi->keywordsButton->itemText(i)); });
    // textEdited fires for typing but not for setText. A picked keyword therefore stays matched
    // whole until the user types, and then it becomes a pattern.
    connect(r.searchKeywordsTextField, &QLineEdit::textEdited, this, [this] { searchUi->keywordsPicked = false; });

    on(searchUi->attchType.setAttchTypesButton, &VelloranController::setAttchTypes);
    on(searchUi->attchType.cancelAttchTypesButton, &VelloranController::cancelAttchTypes);

    Ui::savedSearchesPanel& s = searchUi->saved;
    on(s.saveSearchButton, &VelloranController::saveSearch);
    on(s.deleteSearchButton, &VelloranController::deleteSearch);
    on(s.doSavedSearchButton, &VelloranController::doSavedSearch);
    on(s.cancelSavedSearchButton, &VelloranController::cancelSavedSearch);
    on(s.setBrowseButton, &VelloranController::setBrowse);
    on(s.resetBrowseButton, &VelloranController::resetBrowse);
    connect(s.savedSearchesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { savedSearchSelectionChanged(); });

    on(searchUi->sql.makeSQLStringButton, &VelloranController::makeSQLString);
    on(searchUi->sql.savedEditedSearchesButton, &VelloranController::savedEditedSearches);
    on(searchUi->sql.showSchemaButton, &VelloranController::showSchema);

    on(searchUi->stats.doStatsReportButton, &VelloranController::doStatsReport);
    // Cancel closes the panel directly, without going through command.
    connect(searchUi->stats.cancelStatsButton, &QAbstractButton::clicked, statsPanel, &QWidget::close);

    // Commands without a button of their own.
    auto menuCommand = [this](QMenu* menu, const char* name, const QString& title, void (VelloranController::*op)()) {
        QAction* a = commandAction(menu, title, QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, command(op));
    };
    menuCommand(storeUi->menuSearch, "showSavedSearches", QStringLiteral("Saved Searches..."),
                &VelloranController::savedSearchesFromSheet);
    menuCommand(storeUi->menuSearch, "browseBySize", QStringLiteral("Browse by Size..."),
                &VelloranController::browseBySize);
    menuCommand(storeUi->menuTools, "statisticsReport", QStringLiteral("Statistics Report..."),
                &VelloranController::statisticsReport);
}

// Copies the sheet's widgets into a SearchCriteria and stores the three strings from
// makeSearchSql. If openDatabase sets parseCancelled, it returns early and leaves the previous
// strings; retrieveEmails checks and clears that flag.
void VelloranController::makeSearchSQL()
{
    openDatabase();
    if (parseCancelled) return;
    Ui::retrievePanel& ui = *retrieveUi;
    const auto fields = fieldButtons(ui);
    const auto ops = opsButtons(ui);
    const auto texts = searchTextFields(ui);

    SearchCriteria c;
    c.entireMessage = ui.entireMsgTextField->text();
    for (int i = 0; i < 8; ++i) {
        c.fieldTitles[i] = fields[i]->currentText();
        c.opsTitles[i] = ops[i]->currentText();
        c.texts[i] = texts[i]->text();
    }
    // The ninth op has no field or text of its own. It only joins the attachment types.
    c.opsTitles[8] = ops[8]->currentText();
    // The entire-message fill rewrites the visible lines; they stay so until edited or reset.
    if (applyEntireMessageFill(c)) {
        for (int i = 0; i < 8; ++i) {
            selectTitle(fields[i], c.fieldTitles[i]);
            selectTitle(ops[i], c.opsTitles[i]);
            texts[i]->setText(c.texts[i]);
        }
    }
    // The member keeps the choice so that setAttchTypes and later code see the same value as the
    // criteria.
    onlyAttachments = ui.onlyAttachCheck->isChecked() ? 1 : 0;
    c.onlyAttachments = onlyAttachments != 0;
    const auto types = attachTypeChecks(searchUi->attchType);
    for (int i = 0; i < 5; ++i) c.attachTypes[i] = types[i]->isChecked();
    const auto dates = datePopUps(ui);
    c.beginMo = dates[0]->currentText();
    c.beginDa = dates[1]->currentText();
    c.beginYr = dates[2]->currentText();
    c.endMo = dates[3]->currentText();
    c.endDa = dates[4]->currentText();
    c.endYr = dates[5]->currentText();
    c.tagsAndTitle = ui.tagsAndButton->currentText();
    // Item 0 is no category; every other item is a category, whatever its title.
    if (ui.searchCatButton->currentIndex() > 0) c.category = ui.searchCatButton->currentText();
    c.catAndTitle = ui.catAndButton->currentText();
    c.keywords = ui.searchKeywordsTextField->text();
    c.keywordsPicked = searchUi->keywordsPicked;
    c.keywordsAndTitle = ui.keywordsAndButton->currentText();
    c.notes = ui.searchNotesTextField->text();
    c.priorityAndTitle = ui.priorityAndButton->currentText();
    // An empty priority title means makeSearchSql writes no priority criterion.
    c.priorityTitle = ui.priorityCheck->isChecked() ? ui.searchPriorityButton->currentText() : QString();
    // Sort, limit and list-view state come from controller members rather than from this sheet.
    c.sortFieldRow = sortFieldRow;
    c.sortFieldCol = sortFieldCol;
    c.sortOrder = sortOrder;
    c.limitSearchState = limitSearchState;
    c.limitSearchSize = limitSearchSize;
    c.searchInList = searchInList;
    c.listViewCount = listViewCount;

    const SearchQuery q = makeSearchSql(c);
    searchSelect = q.searchSelect;
    searchWhere = q.searchWhere;
    searchTables = q.searchTables;
}

// Drops listView1 through listViewN; with listViewCount 3 that is listView1, listView2 and
// listView3. Clearing both counters sends the next search to the whole email table.
void VelloranController::dropListViews()
{
    for (int n = 1; n <= listViewCount; ++n)
        archiveDb.exec(QStringLiteral("DROP VIEW IF EXISTS listView%1").arg(n));  // a missing view is no error
    searchInList = 0;
    listViewCount = 0;
    validateMenus();
}

void VelloranController::retrieveFromDB()
{
    // While a run writes the archive the sheet stays shut and the list views stay as they are.
    if (archiveRunGoing()) return;
    // The views are dropped before the sheet opens, so searchInList is 0 when the criteria are
    // built.
    dropListViews();
    retrieveUi->savedSearchesButton->show();
    retrieveUi->savedSearchesButton->setEnabled(true);
    // retrieveEmails keys on this "Search email in" prefix to decide whether to drop the list
    // views again.
    retrievePanel->setWindowTitle(QStringLiteral("Search email in %1").arg(settingsUi->dbPath->text()));
    retrieveFromDBorList();
}

// Searches within the results. The criteria are cleared and the saved-searches button hidden. The
// title lacks the "Search email in" prefix, so retrieveEmails keeps the list views.
void VelloranController::retrieveFromList()
{
    if (archiveRunGoing()) return;
    searchInList = 1;
    validateMenus();
    resetRetrieve();
    resetTagSearch();
    retrieveFromDBorList();
    // The button is hidden after the sheet is shown, so it stays hidden for this mode.
    retrieveUi->savedSearchesButton->setEnabled(false);
    retrieveUi->savedSearchesButton->hide();
    retrievePanel->setWindowTitle(QStringLiteral("Search Results List"));
}

void VelloranController::retrieveFromDBorList()
{
    // Checked again because the sheet can be opened from more than one place.
    if (archiveRunGoing()) return;
    retrievePanel->show();
    retrievePanel->raise();
    // The keyboard starts where a search is typed, not on the scroll area around the criteria.
    retrieveUi->searchTextField1->setFocus(Qt::ActiveWindowFocusReason);
}

void VelloranController::cancelRetrieve() { retrievePanel->close(); }

// The sheet closes even while a run is going; only the search itself is skipped. The progress
// field restarts at "0" and the cancel button stays hidden throughout.
void VelloranController::retrieveEmails()
{
    retrievePanel->close();
    if (archiveRunGoing()) return;
    if (retrievePanel->windowTitle().startsWith(QLatin1String("Search email in"))) dropListViews();
    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    progressUi->parseCancelButton->hide();
    makeSearchSQL();
    if (parseCancelled) {
        // The flag is cleared so the next search is not stopped by this cancel.
        parseCancelled = 0;
        return;
    }
    // searchWhere already ends with ORDER BY and any LIMIT, so the two parts form the whole query.
    sqlString = searchSelect + searchWhere;
    retrieve();
    progressUi->parseCancelButton->hide();
}

// Every type box is cleared each time the sheet opens, so each choice starts empty.
void VelloranController::doAttchTypes()
{
    if (archiveRunGoing()) return;
    for (QCheckBox* box : attachTypeChecks(searchUi->attchType)) box->setChecked(false);
    attchTypeSheet->show();
    attchTypeSheet->raise();
}

// Choosing any type turns on only-attachments, because makeSearchSql reads the types only inside
// that branch. With no type chosen the check is left as it was.
void VelloranController::setAttchTypes()
{
    attchTypeSheet->close();
    for (QCheckBox* box : attachTypeChecks(searchUi->attchType))
        if (box->isChecked()) {
            retrieveUi->onlyAttachCheck->setChecked(true);
            onlyAttachments = 1;
            break;
        }
}

void VelloranController::cancelAttchTypes()
{
    for (QCheckBox* box : attachTypeChecks(searchUi->attchType)) box->setChecked(false);
    attchTypeSheet->close();
}

// The quick picks read the local calendar date: stored dates are local times.
void VelloranController::doDay()
{
    const QDate t = searchUi->today();
    const QStringList d = {twoDigits(t.month()), twoDigits(t.day()), QString::number(t.year())};
    setDates(*retrieveUi, d + d);
}

void VelloranController::doWeek()
{
    const QDate t = searchUi->today();
    // Six days back plus today makes seven days inclusive. addDays crosses month and year ends, so
    // the begin month or year can differ from the end's.
    const QDate b = t.addDays(-6);
    setDates(*retrieveUi, {twoDigits(b.month()), twoDigits(b.day()), QString::number(b.year()), twoDigits(t.month()),
                           twoDigits(t.day()), QString::number(t.year())});
}

void VelloranController::doMonth()
{
    const QDate t = searchUi->today();
    // Day "All" on both ends covers the whole current month.
    const QStringList d = {twoDigits(t.month()), QStringLiteral("All"), QString::number(t.year())};
    setDates(*retrieveUi, d + d);
}

void VelloranController::doYear()
{
    const QStringList d = {QStringLiteral("All"), QStringLiteral("All"), QString::number(searchUi->today().year())};
    setDates(*retrieveUi, d + d);
}

// The two boxes exclude each other. Unchecking the other box fires its toggled handler, which only
// zeroes its own filter because it is now unchecked, so the handlers do not loop.
void VelloranController::checkWithTags()
{
    withTagsFilter = retrieveUi->withTagsCheck->isChecked() ? 1 : 0;
    if (withTagsFilter) {
        withoutTagsFilter = 0;
        retrieveUi->withoutTagsCheck->setChecked(false);
    }
}

void VelloranController::checkWithoutTags()
{
    withoutTagsFilter = retrieveUi->withoutTagsCheck->isChecked() ? 1 : 0;
    if (withoutTagsFilter) {
        withTagsFilter = 0;
        retrieveUi->withTagsCheck->setChecked(false);
    }
}

// The list is filled once per archive path; a different path reloads it. Failures are only
// reported, and the cache flags stay unset, so the next opening retries.
void VelloranController::setMailboxField()
{
    if (archiveRunGoing()) return;
    const QString archive = settingsUi->dbPath->text();
    // Filled once per archive: another archive has other mailboxes.
    if (mailboxMenuLoaded && mailboxMenuArchive == archive) return;
    progressUi->parseFileTextField->setText(QStringLiteral("Populating mailboxes dropdown"));
    progressUi->parseFileTextField->show();
    doProgressPanel(QStringLiteral("Getting list of mailboxes..."));
    QStringList names;
    // GROUP BY gives one entry per mailbox. Values containing .emlx or .eml are left out, and
    // empty ones are dropped by collectNonEmpty.
    const int rc = archiveDb.exec(QStringLiteral("SELECT  mailbox FROM email WHERE mailbox NOT LIKE '%.emlx%' AND "
                                                 "mailbox NOT LIKE '%.eml%' GROUP BY mailbox"),
                                  [&names](const Row& row) { return collectNonEmpty(names, row); });
    if (rc == SQLITE_OK) {
        QComboBox* box = retrieveUi->mailboxesButton;
        box->clear();
        box->addItems(names);
        box->setCurrentIndex(0);
        mailboxMenuLoaded = 1;
        mailboxMenuArchive = archive;
    } else {
        std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());
    }
    progressUi->parseFileTextField->hide();
    closeProgressPanel();
}

// Fills the first line whose field is Mailbox and whose text is empty. If no such line exists, the
// pick does nothing.
void VelloranController::mailboxChosen(const QString& title)
{
    if (title.isEmpty()) return;
    Ui::retrievePanel& ui = *retrieveUi;
    const auto fields = fieldButtons(ui);
    const auto texts = searchTextFields(ui);
    for (int i = 0; i < 8; ++i)
        if (fields[i]->currentText() == QLatin1String("Mailbox") && texts[i]->text().isEmpty()) {
            texts[i]->setText(title);
            return;
        }
}

// Unlike the mailbox list, this one is not cached and is read again on every opening.
void VelloranController::setKeywordsField()
{
    if (archiveRunGoing()) return;
    progressUi->parseFileTextField->setText(QStringLiteral("Populating keywords dropdown"));
    progressUi->parseFileTextField->show();
    doProgressPanel(QStringLiteral("Getting lists of key words..."));
    QStringList keywords;
    const int rc = archiveDb.exec(QStringLiteral("SELECT DISTINCT key_fld FROM tags ORDER BY key_fld"),
                                  [&keywords](const Row& row) { return collectNonEmpty(keywords, row); });
    if (rc == SQLITE_OK) {
        retrieveUi->keywordsButton->clear();
        retrieveUi->keywordsButton->addItems(keywords);
    } else {
        std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());
    }
    progressUi->parseFileTextField->hide();
    closeProgressPanel();
}

// Marks the text as picked, so makeSearchSql matches it whole instead of as a pattern.
void VelloranController::keywordsChosen(const QString& title)
{
    if (title.isEmpty()) return;
    retrieveUi->searchKeywordsTextField->setText(title);
    searchUi->keywordsPicked = true;
}

void VelloranController::resetRetrieve()
{
    Ui::retrievePanel& ui = *retrieveUi;
    for (QComboBox* box : datePopUps(ui)) selectTitle(box, QStringLiteral("All"));
    const auto ops = opsButtons(ui);
    selectTitle(ops[1], QStringLiteral("OR"));
    for (int i = 2; i < 9; ++i) selectTitle(ops[i], QStringLiteral("AND"));
    const auto fields = fieldButtons(ui);
    const auto texts = searchTextFields(ui);
    for (int i = 0; i < 8; ++i) {
        texts[i]->clear();
        // Field box i goes back to item i, so the eight lines show eight different items.
        fields[i]->setCurrentIndex(i);
    }
    ui.entireMsgTextField->clear();
    // Unchecking fires toggled, which also zeroes withTagsFilter and withoutTagsFilter.
    for (QCheckBox* box : {ui.onlyAttachCheck, ui.withTagsCheck, ui.withoutTagsCheck}) box->setChecked(false);
    for (QCheckBox* box : attachTypeChecks(searchUi->attchType)) box->setChecked(false);
    resetTagSearch();
}

void VelloranController::resetTagSearch()
{
    Ui::retrievePanel& ui = *retrieveUi;
    for (QComboBox* box : {ui.catAndButton, ui.keywordsAndButton, ui.priorityAndButton})
        selectTitle(box, QStringLiteral("AND"));
    selectTitle(ui.searchPriorityButton, QStringLiteral("None"));
    ui.priorityCheck->setChecked(false);
    // Item 0 is no category, so makeSearchSQL sets no category criterion.
    ui.searchCatButton->setCurrentIndex(0);
    ui.searchKeywordsTextField->clear();
    searchUi->keywordsPicked = false;
    ui.searchNotesTextField->clear();
    ui.withTagsCheck->setChecked(false);
    ui.withoutTagsCheck->setChecked(false);
}
