// Saved searches (named queries kept in the user defaults), the Browse button and the listing by size.
#include "browse/SearchSql.h"
#include "browse/SearchWindows.h"
#include "shell/SecondaryWindow.h"

#include "ui_ProgressPanel.h"
#include "ui_retrievePanel.h"
#include "ui_storePanel.h"

#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTableView>

namespace {

// Each saved search is a map whose "searchName" key holds its name and whose "savedSearch" key
// holds its query. An entry that is not a map, or that lacks the key, gives an empty string.
QString entryName(const QVariant& entry) { return entry.toMap().value(QStringLiteral("searchName")).toString(); }
QString entrySql(const QVariant& entry) { return entry.toMap().value(QStringLiteral("savedSearch")).toString(); }

}  // namespace

// The list shows savedSearchNames, not savedSearches. Whoever changes the entries must refresh the
// names before calling this.
void VelloranController::reloadSavedSearchesTable()
{
    searchUi->savedSearchesModel->setStringList(savedSearchNames);
}

// Shows the panel with the query in sqlString, nothing selected. Nor is any row current: the list would draw
// that row as the chosen one, also the row it makes current when it takes the keys, while Run runs the query.
static void showSavedSearchesPanel(VelloranController& c)
{
    // The list is reloaded before the selection is cleared, so no row of the old list stays
    // chosen.
    c.reloadSavedSearchesTable();
    QTableView* list = c.searchUi->saved.savedSearchesTableView;
    list->clearSelection();
    list->setCurrentIndex(QModelIndex());
    showSecondaryWindow(c.savedSearchesPanel);  // its Cancel closes the search sheet as well: not the keys
    // The keyboard goes to the name to save the query under: the list would choose a saved search as it
    // takes the keyboard, and replace the query.
    c.searchUi->saved.searchNameTextField->setFocus();
}

// The query is rebuilt from the search sheet. Both parts are emptied so that makeSearchSQL fills
// them afresh. The name and the index are cleared, so a Save either adds a new entry or replaces
// one by the name typed.
void VelloranController::savedSearchesFromSheet()
{
    if (archiveRunGoing()) return;
    showSavedSearchesPanel(*this);
    searchSelect.clear();
    searchWhere.clear();
    makeSearchSQL();
    // A failed open has shown its alert; the flag must not stop the next search or run.
    parseCancelled = 0;
    sqlString = searchSelect + searchWhere;
    searchUi->saved.savedSearchTextField->setPlainText(sqlString);
    searchUi->saved.searchNameTextField->clear();
    currentSearchName.clear();
    savedSearchIndex = -1;
}

void VelloranController::savedEditedSearches()
{
    if (archiveRunGoing()) return;
    // Unlike the sheet path, only the WHERE part comes from the edited text, and the existing
    // searchSelect is kept in front of it.
    searchWhere = searchUi->sql.whereTextField->toPlainText();
    showSavedSearchesPanel(*this);
    sqlString = searchSelect + searchWhere;
    searchUi->saved.savedSearchTextField->setPlainText(sqlString);
    searchUi->saved.searchNameTextField->clear();
    currentSearchName.clear();
    savedSearchIndex = -1;
}

void VelloranController::savedSearchSelectionChanged()
{
    // Only the first selected row is used. With nothing selected, the index becomes -1 and the
    // panel's fields keep their text.
    const QModelIndexList rows = searchUi->saved.savedSearchesTableView->selectionModel()->selectedRows();
    savedSearchIndex = rows.isEmpty() ? -1 : rows.first().row();
    if (savedSearchIndex >= 0) {
        getSavedSearch();
        setSavedSearch();
    }
}

void VelloranController::getSavedSearch()
{
    // With entries present but the index out of range (such as -1), currentSearchName keeps its
    // last value.
    if (savedSearches.isEmpty())
        currentSearchName.clear();
    else if (savedSearchIndex >= 0 && savedSearchIndex < savedSearches.size())
        currentSearchName = entryName(savedSearches[savedSearchIndex]);
}

void VelloranController::setSavedSearch()
{
    // An index out of range leaves both fields as they are.
    if (savedSearchIndex < 0 || savedSearchIndex >= savedSearches.size()) return;
    searchUi->saved.searchNameTextField->setText(currentSearchName);
    sqlString = entrySql(savedSearches[savedSearchIndex]);
    searchUi->saved.savedSearchTextField->setPlainText(sqlString);
}

// The whole list into the user defaults, as every preference write goes.
static void storeSavedSearches(VelloranController& c)
{
    c.prefs.setValue(QStringLiteral("savedSearches"), c.savedSearches);
    c.prefs.registerDefaults(c.defaultPrefs);
    c.prefs.synchronize();
}

void VelloranController::saveSearch()
{
    if (archiveRunGoing()) return;
    // Names are matched exactly, with case counting. A matching entry is replaced where it stands,
    // so the list keeps its order. Any other name is appended at the end.
    const QString name = searchUi->saved.searchNameTextField->text();
    const QVariantMap entry = {{QStringLiteral("searchName"), name},
                               {QStringLiteral("savedSearch"), searchUi->saved.savedSearchTextField->toPlainText()}};
    currentSearchName = name;
    savedSearchIndex = -1;
    for (int i = 0; i < savedSearches.size(); ++i)
        if (entryName(savedSearches[i]) == name) {
            savedSearches[i] = entry;
            savedSearchIndex = i;
            break;
        }
    if (savedSearchIndex < 0) {
        savedSearches.append(entry);
        savedSearchIndex = int(savedSearches.size()) - 1;
    }
    storeSavedSearches(*this);
    getPrefs();
    // savedSearchNames is not rebuilt in this method, unlike in deleteSearch. The names the list
    // shows therefore depend on the getPrefs call just before this line.
    reloadSavedSearchesTable();
    // Row 0 is selected whatever position the saved entry holds.
    if (!savedSearches.isEmpty()) searchUi->saved.savedSearchesTableView->selectRow(0);
}

void VelloranController::deleteSearch()
{
    if (archiveRunGoing()) return;
    if (savedSearchIndex < 0 || savedSearchIndex >= savedSearches.size()) return;
    savedSearches.removeAt(savedSearchIndex);
    storeSavedSearches(*this);
    // The names are rebuilt here from the remaining entries. For example, deleting entry 1 of
    // three leaves two names, then row 0 is selected and its name and query fill the panel.
    savedSearchNames.clear();
    for (const QVariant& entry : savedSearches) savedSearchNames << entryName(entry);
    savedSearchIndex = -1;
    reloadSavedSearchesTable();
    if (!savedSearches.isEmpty()) {
        savedSearchIndex = 0;
        searchUi->saved.savedSearchesTableView->selectRow(0);
        getSavedSearch();
        setSavedSearch();
    } else {
        // Once the list is empty, this call clears currentSearchName.
        getSavedSearch();
    }
}

void VelloranController::doSavedSearch()
{
    if (archiveRunGoing()) return;
    retrievePanel->close();
    // The query run is the panel's text as it now stands, which may have been edited since it was
    // loaded, not the stored entry's text.
    sqlString = searchUi->saved.savedSearchTextField->toPlainText();
    savedSearchesPanel->close();
    retrieve();
}

void VelloranController::cancelSavedSearch()
{
    retrievePanel->close();
    savedSearchesPanel->close();
}

void VelloranController::browseDatabase()
{
    if (archiveRunGoing()) return;
    dropListViews();
    // The first saved search with the Browse name is run. If none has that name, the name is
    // cleared and saved, so later presses go straight to listing every email.
    if (!browseNameString.isEmpty()) {
        for (const QVariant& entry : savedSearches)
            if (entryName(entry) == browseNameString) {
                sqlString = entrySql(entry);
                retrieve();
                return;
            }
        browseNameString.clear();
        savePreferences();
    }
    resetRetrieve();
    resetTagSearch();
    retrieveEmails();
}

void VelloranController::setBrowse()
{
    if (archiveRunGoing()) return;
    // When no row is chosen, the name taken is whatever currentSearchName last held, such as the
    // name last saved.
    getSavedSearch();
    browseNameString = currentSearchName;
    savePreferences();
    platform().alert(QStringLiteral("Set Browse Button"),
                     QStringLiteral("The %1 Saved Search is now the default action of the Browse button.")
                         .arg(currentSearchName),
                     AlertStyle::Informational, {QStringLiteral("OK")}, savedSearchesPanel);
}

void VelloranController::resetBrowse()
{
    if (archiveRunGoing()) return;
    browseNameString.clear();
    savePreferences();
    platform().alert(QStringLiteral("Set Browse Button"),
                     QStringLiteral("The Browse button has been reset to list all emails in the database."),
                     AlertStyle::Informational, {QStringLiteral("OK")}, savedSearchesPanel);
}

void VelloranController::browseBySize()
{
    if (archiveRunGoing()) return;
    // The second button, Cancel, gives 1, and nothing is retrieved.
    if (askBeforeWork(QStringLiteral("Sort by size"),
                      QStringLiteral("This search will retrieve email sorted by size in descending order.  It may "
                                     "take awhile.  You may want to set a search result limit in the General "
                                     "Settings."),
                      {QStringLiteral("OK"), QStringLiteral("Cancel")}, storePanel) == 1)
        return;
    clearResultsList();
    showRetrievingTitle();
    storePanel->show();
    storePanel->raise();
    progressUi->progressTextField->show();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->hide();
    doProgressPanel(QStringLiteral("Retrieving..."));
    // The query joins each email to its origemail row by id and orders the rows by the length of
    // the stored original text, longest first.
    sqlString = QStringLiteral("SELECT email.id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach FROM email,origemail "
                               "WHERE origemail.id=email.id ORDER BY length(origemail.orig_fld) DESC");
    const int limit = searchLimitValue(limitSearchSize);
    // The limit is added only when it is switched on and nonzero. For example, a limit of 500
    // appends " LIMIT 500".
    if (limitSearchState && limit != 0) sqlString += QStringLiteral(" LIMIT %1").arg(limit);
    getResults();
}
