/*
 * Finds what Apple Mail's local store holds and fills the Settings' sources table with it. Helpers
 * in the anonymous namespaces and the free functions work only on paths and values: the newest
 * version folder, account names and folders answered from the store, accounts from Mail's
 * preferences, store folders and mailboxes found by a walk. The controller methods below put those
 * answers into three parallel row vectors. sourceRows holds the raw descriptions that selections
 * are kept by, accountRows and mailboxRows hold what the table shows, and every step keeps all
 * three the same length so one index means one row in each.
 */
#include "archiving/MailStoreDiscovery.h"

#include "archiving/SourcesTableModel.h"
#include "shell/KeptInFront.h"
#include "shell/Matrix.h"
#include "shell/Startup.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <numeric>

namespace {

// Appended to the home path, so every store path built here starts with homePath followed by this
// folder.
const QString kMailFolder = QStringLiteral("/Library/Mail");

// The newest version folder V10 down to V3 below ~/Library/Mail; 0 when there is none.
int newestStoreVersion(const QString& homePath)
{
    // Probes from the top down, so the first folder found is the newest: a home holding V5 and V8
    // answers 8. V2 and older are never answered, so they give 0.
    for (int v = 10; v >= 3; --v)
        if (QFileInfo(homePath + kMailFolder + QStringLiteral("/V%1").arg(v)).isDir()) return v;
    return 0;
}

QString newestStoreFolder(const QString& homePath)
{
    const int v = newestStoreVersion(homePath);
    return v ? homePath + kMailFolder + QStringLiteral("/V%1").arg(v) : QString();
}

bool isAccountFolder(const QString& storeFolder, const QString& name)
{
    // Refuses MailData, names with a slash, and the dot names, so the joined path can only be a
    // direct child of the store that is an account.
    if (name.isEmpty() || name == QLatin1String("MailData") || name.contains(QLatin1Char('/')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return QFileInfo(storeFolder + QLatin1Char('/') + name).isDir();
}

bool lessIgnoringCase(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

}  // namespace

QString storeVersionMarker(int mailStoreVersion)
{
    // Outside 3..10, including 0 for no store, the marker falls back to "/V3/".
    if (mailStoreVersion >= 3 && mailStoreVersion <= 10) return QStringLiteral("/V%1/").arg(mailStoreVersion);
    return QStringLiteral("/V3/");
}

std::optional<QStringList> accountNamesScript(const QString& homePath)
{
    const QString store = newestStoreFolder(homePath);
    if (store.isEmpty()) return std::nullopt;
    // Each folder is one account, as the walks enter it: a second link to an account's folder, or a link to the
    // store or a folder that holds it, is none.
    EnteredFolders entered;
    // The filter takes only folder entries whose last slash sits right after the store path, which
    // makes them direct children. The walk records each of these in entered.
    walkTree(store, [&](const WalkEntry& e) { return e.folder && e.path.lastIndexOf(QLatin1Char('/')) == store.size(); },
             &entered);
    QSet<QString> accountFolders;
    // Only the entered paths count, so a listed name whose path the walk did not enter under that
    // name is dropped at the next step.
    for (const auto& [id, path] : entered.paths) accountFolders.insert(path);
    QStringList names;
    // The listing is sorted by name, which gives the order of the answered names.
    for (const QString& name : QDir(store).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (name != QLatin1String("MailData") && accountFolders.contains(store + QLatin1Char('/') + name)) names << name;
    return names;
}

std::optional<QString> accountDirectoryScript(const QString& homePath, const QString& accountName)
{
    const QString store = newestStoreFolder(homePath);
    if (store.isEmpty() || !isAccountFolder(store, accountName)) return std::nullopt;
    // cleanPath removes doubled slashes before the conversion below.
    QString path = QDir::cleanPath(store + QLatin1Char('/') + accountName);
    // The leading slash is dropped so the answer has no empty first element:
    // "/Users/me/Library/Mail/V10/acct" becomes "Users:me:Library:Mail:V10:acct".
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    return path.replace(QLatin1Char('/'), QLatin1Char(':'));
}

QString accountFolderFromScriptAnswer(const QString& answer, const QString& marker)
{
    QString folder = answer;
    folder.replace(QLatin1Char(':'), QLatin1Char('/'));
    // The last marker is the store's own: a home folder may hold a "/V10/" of its own further left.
    const qsizetype at = folder.lastIndexOf(marker);
    // Everything up to the end of the marker goes. For "Users/me/Library/Mail/V3/acct" with
    // "/V3/", only "acct" is left.
    if (at >= 0) folder.remove(0, at + 4);
    // Every remaining slash is removed, so a nested answer collapses into one name.
    folder.remove(QLatin1Char('/'));
    return folder;
}

std::vector<MailAccount> accountsFromScripts(const QStringList& names, const FolderScript& folderScript,
                                             const QString& marker)
{
    std::vector<MailAccount> accounts;
    for (const QString& name : names) {
        // An empty name is skipped before its folder script is asked.
        if (name.isEmpty()) continue;
        const std::optional<QString> answer = folderScript(name);
        // A failed folder script drops that account and leaves the others.
        if (!answer) continue;
        accounts.push_back(MailAccount{name, accountFolderFromScriptAnswer(*answer, marker)});
    }
    return accounts;
}

QVariantMap readMailPreferences(const QString& homePath, const QString& mailRoot)
{
    bool ok = false;
    // Only a V2 root tries the store's own Accounts.plist. If that file cannot be read, the shared
    // Mail preferences are read instead.
    if (mailRoot.endsWith(QLatin1String("/V2"))) {
        const QVariant v2 = PropertyList::readFile(homePath + kMailFolder + "/V2/MailData/Accounts.plist", &ok);
        if (ok) return v2.toMap();
    }
    const QVariant prefs = PropertyList::readFile(homePath + "/Library/Preferences/com.apple.mail.plist", &ok);
    // An unreadable file gives an empty map, and that yields no accounts.
    return ok ? prefs.toMap() : QVariantMap();
}

std::vector<MailAccount> accountsFromMailPreferences(const QVariantMap& mailPreferences)
{
    std::vector<MailAccount> accounts;
    for (const QVariant& item : mailPreferences.value(QStringLiteral("MailAccounts")).toList()) {
        const QVariantMap d = item.toMap();
        // A missing key gives an empty string, which listAccounts later treats as a nameless
        // record or a record with no folder.
        accounts.push_back(MailAccount{d.value(QStringLiteral("AccountName")).toString(),
                                       d.value(QStringLiteral("AccountPath")).toString()});
    }
    return accounts;
}

AccountList listAccounts(const std::vector<MailAccount>& accounts, const QString& mailRoot)
{
    // With mailRoot "/Library/Mail/V2" the prefix is "~/Library/Mail/V2/", so
    // "~/Library/Mail/V2/IMAP-me" keeps "IMAP-me".
    const QString storePrefix = QLatin1Char('~') + mailRoot + QLatin1Char('/');
    QStringList names, folders;
    for (const MailAccount& a : accounts) {
        if (a.AccountPath.isEmpty()) continue;
        QString folder = a.AccountPath;
        folder.remove(storePrefix);
        // The local account is skipped by its name alone, whatever its folder.
        if (a.AccountName == QLatin1String("LocalAccountName")) continue;
        if (a.AccountName.isEmpty() && folder.endsWith(QLatin1String("Mailboxes"))) continue;
        // A nameless record is shown by its folder.
        names << (a.AccountName.isEmpty() ? folder : a.AccountName);
        folders << folder;
    }
    // Indices are sorted instead of the lists themselves, so each name stays paired with its
    // folder. Being stable, the sort keeps equal names in their record order.
    std::vector<qsizetype> order(size_t(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return lessIgnoringCase(names[a], names[b]); });
    AccountList list;
    for (qsizetype i : order) {
        list.names << names[i];
        list.folders << folders[i];
    }
    return list;
}

QStringList storeFolders(const QString& storePath)
{
    QStringList kept;
    // Hidden is included, so folders whose names begin with a dot are listed as well.
    for (const QString& name : QDir(storePath).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name.startsWith(QLatin1String("Bundles")) || name.startsWith(QLatin1String("Mailbox")) ||
            name.startsWith(QLatin1String("Signatu")))
            continue;
        kept << name;
    }
    std::stable_sort(kept.begin(), kept.end(), lessIgnoringCase);
    return kept;
}

namespace {

// The mailbox that holds the entry "/" + relative path, or an empty text. The path is cut after its last
// ".mbox" (or ".imapmbox") so that every file of a mailbox answers the same folder.
QString mailboxOf(const QString& slashPath)
{
    // Entries outside a "/Messages" folder, and anything under Attachments or MailData, belong to
    // no mailbox.
    if (slashPath.contains(QLatin1String("/Attachments/")) || slashPath.contains(QLatin1String("/MailData/")) ||
        !slashPath.contains(QLatin1String("/Messages")))
        return {};
    // ".imapmbox" has no ".mbox" inside it, so the second search is needed.
    // "/V3/a/INBOX.mbox/Messages/1.emlx" is cut to "/V3/a/INBOX.mbox", and mid(1) drops the
    // leading slash.
    qsizetype end = slashPath.lastIndexOf(QLatin1String(".mbox"));
    if (end >= 0) {
        end += 5;
    } else {
        end = slashPath.lastIndexOf(QLatin1String(".imapmbox"));
        if (end < 0) return {};
        end += 9;
    }
    return slashPath.left(end).mid(1);
}

}  // namespace

MailboxScan scanMailboxes(const QString& homePath, const QString& mailRoot)
{
    MailboxScan scan;
    QSet<QString> seen;
    const QString root = homePath + mailRoot;
    walkTree(
        root,
        [&](const WalkEntry& e) {
            // A folder the walk could not list or name is recorded with its reason, and the
            // callback answers false for it.
            if (!e.unlisted.isEmpty() || (e.unnamed && e.folder)) {
                scan.unreadFolders.emplace_back(e.path, unreadEntryText(e));
                return false;
            }
            // The entry path is made relative to the root (homePath + mailRoot) before its mailbox
            // is found.
            const QString mailbox = mailboxOf(e.path.mid(root.size()));
            // The set keeps only the first sighting, so mailboxes keep the order in which the walk
            // first reached them.
            if (!mailbox.isEmpty() && !seen.contains(mailbox)) {
                seen.insert(mailbox);
                scan.mailboxes << mailbox;
            }
            return true;
        },
        &scan.folders);
    return scan;
}

QStringList findMailboxes(const QString& homePath, const QString& mailRoot)
{
    return scanMailboxes(homePath, mailRoot).mailboxes;
}

bool mailboxLeftOut(const QString& mailbox, int trashState, int junkState)
{
    WalkRules rules;
    // Mailbox mode is forced, so only the trash and junk states decide.
    rules.mailboxesState = 1;
    rules.trashState = trashState;
    rules.junkState = junkState;
    return passOverForFolders(mailboxPartOfSource(mailbox, rules), rules) != PassOver::None;
}

QString mailboxPathWithAccountName(const QString& path, const std::vector<MailAccount>& accounts)
{
    for (const MailAccount& a : accounts) {
        if (a.AccountName.isEmpty() || a.AccountPath.isEmpty()) continue;
        QString folder = a.AccountPath;
        // Stripping every version prefix from V2 to V10 leaves the folder as it appears inside a
        // relative mailbox path.
        for (int v = 2; v <= 10; ++v) folder.remove(QStringLiteral("~/Library/Mail/V%1/").arg(v));
        // An empty folder would "occur" everywhere and be replaced between every two characters.
        if (folder.isEmpty() || !path.contains(folder)) continue;
        // Every occurrence of the folder is replaced, and only the first matching account is used.
        return QString(path).replace(folder, a.AccountName);
    }
    return path;
}

// ---- The controller's source-selection operations ----

namespace {

void setRowChecks(std::vector<AcctsRow>& rows, int check)
{
    for (AcctsRow& row : rows) row.acctCheck = check;
}

void reloadSourcesTable(VelloranController& c)
{
    // Without a model only the viewport is repainted.
    if (c.sourcesModel) c.sourcesModel->reload();
    c.settingsUi->selectAcctsTableView->viewport()->update();
}

void enableTrashAndJunk(VelloranController& c)
{
    c.settingsUi->trashCheck->setEnabled(true);
    c.settingsUi->junkCheck->setEnabled(true);
    // While the Settings show them, the boxes hold the user's unsaved ticks: a switch of sources keeps them.
    if (c.settingsPanel->isVisible()) return;
    c.settingsUi->trashCheck->setChecked(c.trashState != 0);
    c.settingsUi->junkCheck->setChecked(c.junkState != 0);
}

}  // namespace

void VelloranController::getAccounts()
{
    // All three row vectors are rebuilt from scratch, so a previous mailbox list does not survive.
    accountRows.clear();
    sourceRows.clear();
    mailboxListCurrent = 0;  // the rows no longer hold the mailboxes

    QVariantMap mailPreferences;
    // With postbox 0 (Apple Mail), stores V3 and newer get their accounts through makeV3dict, and
    // older stores are read from the preferences.
    if (postbox == 0) {
        if (mailStoreVersion >= 3)
            makeV3dict();
        else
            mailPreferences = readMailPreferences(homePath, mailRoot);
    }
    // The folders below are kept relative to the store (the run builds full paths itself), so the process's
    // current folder is left alone.
    if (mailboxesState == 0) {
        // For other apps or V3+ stores, mailAccounts is used as it already stands.
        if (postbox == 0 && mailStoreVersion < 3) mailAccounts = accountsFromMailPreferences(mailPreferences);
        const AccountList list = listAccounts(mailAccounts, mailRoot);
        for (qsizetype i = 0; i < list.names.size(); ++i) {
            accountRows.push_back(AcctsRow{0, list.names[i]});
            sourceRows.push_back(AcctsRow{0, list.folders[i]});
        }
    } else {
        // In mailbox mode the store's folders stand as both the raw description and the shown
        // text.
        for (const QString& folder : storeFolders(homePath + mailRoot)) {
            sourceRows.push_back(AcctsRow{0, folder});
            accountRows.push_back(AcctsRow{0, folder});
        }
    }
    // mailboxRows copies sourceRows, so the three vectors have the same length for the index loop
    // below.
    mailboxRows = sourceRows;

    reloadSourcesTable(*this);
    settingsUi->selectAcctsTableView->clearSelection();
    for (size_t i = 0; i < sourceRows.size(); ++i) {
        // A row is ticked when its raw description is among the saved account selection.
        const int check = selectedAccounts.contains(sourceRows[i].acctDesc) ? 1 : 0;
        sourceRows[i].acctCheck = accountRows[i].acctCheck = mailboxRows[i].acctCheck = check;
    }
    // With no import folder and no saved selection, every row starts ticked.
    if (importFolderState == 0 && selectedAccounts.isEmpty()) checkAllAccts();
    reloadSourcesTable(*this);
}

void VelloranController::makeV3dict()
{
    // Mail never runs on this system: there is nothing to find running before and nothing to quit after.
    mailWasRunning = 0;
    // Cleared first, so a failed name script leaves no accounts instead of stale ones.
    mailAccounts.clear();
    const std::optional<QStringList> names = accountNamesScript(homePath);
    if (!names) {
        // A scheduled run gets no alert; either way, mailAccounts stays empty.
        if (!scheduledRun)
            platform().alert(QStringLiteral("Velloran was unable to open the Mail application in order to retrieve "
                                            "the email account names to be listed in the Accounts tab of the "
                                            "Settings."),
                             QStringLiteral("Searching will still work, but updating the list of accounts or "
                                            "mailboxes will not be possible."),
                             AlertStyle::Informational);
        return;
    }
    // The home path is copied, and the lambda captures the copy only for the duration of
    // accountsFromScripts.
    const QString home = homePath;
    mailAccounts = accountsFromScripts(
        *names, [&home](const QString& name) { return accountDirectoryScript(home, name); },
        storeVersionMarker(mailStoreVersion));
}

void VelloranController::getMailboxNames()
{
    // The table and the progress panel belong to the main thread; a worker waits there for the lists.
    if (QThread::currentThread() != thread()) {
        // The worker blocks until the main thread has run the whole call, and the re-entered call
        // passes the thread check.
        QMetaObject::invokeMethod(this, [this] { getMailboxNames(); }, Qt::BlockingQueuedConnection);
        return;
    }
    // The panel below hands the keyboard to the main window as it closes: the Settings that asked stay in front.
    const KeptInFront settingsStay(settingsPanel);
    getAccounts();
    if (importFolderState == 0) {
        // The saved import folder is dropped before the mailbox list replaces the accounts.
        importFolderPath.clear();
        // A folder typed while the Settings show it stays, for Save to take.
        if (!settingsPanel->isVisible()) settingsUi->importFolderTextField->clear();
    }
    // The progress panel's detail fields are hidden before it shows, leaving only the message.
    progressUi->progressTextField->hide();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->hide();
    doProgressPanel(QStringLiteral("Looking for mailboxes..."));

    // Only Apple Mail's store has mailboxes to find.
    const QStringList mailboxes = postbox == 0 ? findMailboxes(homePath, mailRoot) : QStringList();
    // The rows getAccounts just built are replaced by mailboxes, and every mailbox starts ticked.
    sourceRows.clear();
    mailboxRows.clear();
    for (const QString& path : mailboxes) {
        sourceRows.push_back(AcctsRow{1, path});
        // The shown row carries account names in place of folders. The raw row keeps the path that
        // selections are matched against.
        mailboxRows.push_back(AcctsRow{1, mailboxPathWithAccountName(path, mailAccounts)});
    }
    reloadSourcesTable(*this);
    settingsUi->selectAcctsTableView->selectAll();
    // A saved selection overrides the default of everything ticked and selected.
    if (!selectedMailboxes.isEmpty()) {
        settingsUi->selectAcctsTableView->clearSelection();
        for (size_t i = 0; i < sourceRows.size(); ++i)
            sourceRows[i].acctCheck = mailboxRows[i].acctCheck = selectedMailboxes.contains(sourceRows[i].acctDesc);
    }
    reloadSourcesTable(*this);
    closeProgressPanel();
    // getAccounts resets this flag to 0, so it is 1 only while the rows hold mailboxes.
    mailboxListCurrent = 1;
}

void VelloranController::selectMailboxes()
{
    // A negative column, meaning no button is selected, falls back to accounts mode (0).
    mailboxesState = std::max(0, matrixSelectedColumn(settingsUi->selectAcctsMboxMatrix));
    enableTrashAndJunk(*this);
    if (mailboxesState == 0)
        getAccounts();
    else
        getMailboxNames();
}

void VelloranController::selectEmailApp()
{
    const int column = matrixSelectedColumn(settingsUi->selectEmailAppMatrix);
    // Nothing changes when no app button is selected.
    if (column < 0) return;
    postbox = column;
    if (postbox == 0) {
        // A newer store version found before stays known.
        const MailStoreLocation store = probeMailStore(homePath);
        // The version only ever rises, while the root is always replaced by the new probe.
        mailStoreVersion = std::max(mailStoreVersion, store.version);
        mailRoot = store.root;
    }
    if (mailboxesState != 0) {
        enableTrashAndJunk(*this);
        getMailboxNames();
    } else if (postbox != 1) {
        enableTrashAndJunk(*this);
        getAccounts();
    }
    if (postbox == 0) checkAllAccts();
}

void VelloranController::didClickAcctCheck()
{
    const QItemSelectionModel* selection = settingsUi->selectAcctsTableView->selectionModel();
    if (!selection) return;
    // The current row wins when it is selected; otherwise the first selected row is used.
    int row = -1;
    if (selection->isRowSelected(selection->currentIndex().row(), QModelIndex()))
        row = selection->currentIndex().row();
    else if (const QModelIndexList rows = selection->selectedRows(); !rows.isEmpty())
        row = rows.first().row();
    if (row < 0 || size_t(row) >= sourceRows.size()) return;

    // The new state is the opposite of the raw row's check and is copied to the shown vector, if
    // that vector reaches this far.
    const int check = sourceRows[size_t(row)].acctCheck ? 0 : 1;
    sourceRows[size_t(row)].acctCheck = check;
    std::vector<AcctsRow>& shown = mailboxesState ? mailboxRows : accountRows;
    if (size_t(row) < shown.size()) shown[size_t(row)].acctCheck = check;

    QStringList& selected = mailboxesState ? selectedMailboxes : selectedAccounts;
    // The selection is rebuilt from every ticked raw row, so it holds paths or folders and not the
    // shown account names.
    selected.clear();
    for (const AcctsRow& r : sourceRows)
        if (r.acctCheck) selected << r.acctDesc;
    reloadSourcesTable(*this);
}

void VelloranController::checkAllAccts()
{
    setRowChecks(sourceRows, 1);
    setRowChecks(mailboxRows, 1);
    setRowChecks(accountRows, 1);
    reloadSourcesTable(*this);
}

void VelloranController::uncheckAllAccts()
{
    setRowChecks(sourceRows, 0);
    setRowChecks(mailboxRows, 0);
    setRowChecks(accountRows, 0);
    reloadSourcesTable(*this);
}

void VelloranController::wireSourceSelection()
{
    QTableView* view = settingsUi->selectAcctsTableView;
    // A Trash or Junk mailbox follows the boxes as they show now: the list shows what a run after Save takes.
    sourcesModel = new SourcesModel(
        [this]() -> const std::vector<AcctsRow>& { return mailboxesState ? mailboxRows : accountRows; },
        [this](int row) {
            return mailboxesState && !mboxMode && size_t(row) < sourceRows.size() &&
                   mailboxLeftOut(sourceRows[size_t(row)].acctDesc, settingsUi->trashCheck->isChecked(),
                                  settingsUi->junkCheck->isChecked());
        },
        this);
    view->setModel(sourcesModel);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    view->horizontalHeader()->setStretchLastSection(true);
    // A click on a check box acts on that row, as the selected row. The current cell stays on the box, so that
    // Space flips it again.
    connect(sourcesModel, &SourcesModel::checkClicked, this, [this, view](int row) {
        if (refuseWhileBusy()) return;
        // The row is made current and selected, so didClickAcctCheck picks it by its first test.
        view->selectionModel()->setCurrentIndex(sourcesModel->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        didClickAcctCheck();
    });
    for (QCheckBox* box : {settingsUi->trashCheck, settingsUi->junkCheck})
        connect(box, &QCheckBox::toggled, this, [this] { reloadSourcesTable(*this); });
    connect(settingsUi->checkAllAcctsButton, &QAbstractButton::clicked, this, command(&VelloranController::checkAllAccts));
    connect(settingsUi->uncheckAllAcctsButton, &QAbstractButton::clicked, this,
            command(&VelloranController::uncheckAllAccts));
    // A choice acts when its button becomes selected, whether clicked or toggled by an assistive tool. Showing
    // the values in force selects the buttons that match them: that changes nothing and does nothing.
    // A refused choice goes back to the one in force.
    auto reselect = [](QButtonGroup* group, int column) {
        // Buttons are matched by their "column" property, not by their position in the group.
        for (QAbstractButton* b : group->buttons())
            if (b->property("column").toInt() == column) b->setChecked(true);
    };
    connect(settingsUi->selectAcctsMboxMatrix, &QButtonGroup::buttonToggled, this, [=, this](QAbstractButton* b, bool on) {
        // An untoggle, or a button that already matches the state in force, does nothing. That
        // also covers the toggle made by reselect itself.
        if (!on || b->property("column").toInt() == mailboxesState) return;
        if (refuseWhileBusy()) reselect(settingsUi->selectAcctsMboxMatrix, mailboxesState);
        else selectMailboxes();
    });
    connect(settingsUi->selectEmailAppMatrix, &QButtonGroup::buttonToggled, this, [=, this](QAbstractButton* b, bool on) {
        // The same rule applies to the app choice, checked against postbox.
        if (!on || b->property("column").toInt() == postbox) return;
        if (refuseWhileBusy()) reselect(settingsUi->selectEmailAppMatrix, postbox);
        else selectEmailApp();
    });
}
