/*
 * Tests that find a Mail store's accounts and mailboxes on disk, and check how the settings
 * controller turns them into rows. Free functions parse script answers, order account lists and
 * walk folders for mailboxes; they are checked against paths written into a TestHome. Controller
 * tests set the controller's state fields, then call getAccounts or getMailboxNames or click the
 * panel's radio buttons. They then compare the rows the controller keeps (acctDesc, acctCheck)
 * with what the sources model shows: check state in column 0, text in column 1. PlatformDouble
 * collects any alerts so that tests can check which alerts were raised.
 */
#include "archiving/MailStoreDiscovery.h"
#include "archiving/SourcesTableModel.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "LinkedMailStore.h"
#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QThread>

#include <sys/fsuid.h>
#include <sys/stat.h>

namespace {

// Reads the stored row text in row order, which can differ from the model's column 1 when account
// names replace folder names.
QStringList texts(const std::vector<AcctsRow>& rows)
{
    QStringList out;
    for (const AcctsRow& r : rows) out << r.acctDesc;
    return out;
}

// Reads the stored acctCheck values, which can differ from shownChecks when the Junk or Trash
// settings leave a row unticked on screen.
QList<int> checks(const std::vector<AcctsRow>& rows)
{
    QList<int> out;
    for (const AcctsRow& r : rows) out << r.acctCheck;
    return out;
}

// A copied V10 store: three accounts named by their folders, MailData beside them, and the kinds of folder
// that must not count as mailboxes.
void buildV10Store(const TestHome& home)
{
    // Of the ten .mbox folders here, kV10Mailboxes expects six. Work/Archive.mbox has messages
    // only in its nested 2020.mbox, Notes.mbox only under Attachments, and Drafts.mbox no Messages
    // folder at all.
    const char* files[] = {
        "Library/Mail/V10/Work/INBOX.mbox/11-22/Data/Messages/1.emlx",
        "Library/Mail/V10/Work/INBOX.mbox/11-22/Data/Messages/2.partial.emlx",
        "Library/Mail/V10/Work/Archive.mbox/2020.mbox/33-44/Data/Messages/3.emlx",
        "Library/Mail/V10/Work/Notes.mbox/55-66/Data/Attachments/9/Messages/a.txt",
        "Library/Mail/V10/Work/Drafts.mbox/Info.plist",
        "Library/Mail/V10/Home/Trash.mbox/77/Data/Messages/4.emlx",
        "Library/Mail/V10/Home/Junk.mbox/88/Data/Messages/5.emlx",
        "Library/Mail/V10/Home/INBOX.mbox/99/Data/Messages/6.emlx",
        "Library/Mail/V10/Home Office/INBOX.mbox/AA/Data/Messages/7.emlx",
        "Library/Mail/V10/MailData/Envelope.mbox/Messages/8.emlx",
        "Library/Mail/V10/MailData/Accounts.plist",
    };
    // The content is irrelevant; discovery looks only at the paths.
    for (const char* f : files) home.write(f, "x");
}

// The order findMailboxes is expected to return for buildV10Store. Several tests reuse it as the
// row order of the mailbox list.
const QStringList kV10Mailboxes = {
    "V10/Home/INBOX.mbox",        "V10/Home/Junk.mbox",  "V10/Home/Trash.mbox", "V10/Home Office/INBOX.mbox",
    "V10/Work/Archive.mbox/2020.mbox", "V10/Work/INBOX.mbox",
};

// The accounts property list of the oldest layout, with paths written from "~". The
// LocalAccountName entry is expected never to become a row.
QByteArray v2Accounts()
{
    const QVariantList accounts{
        QVariantMap{{"AccountName", "Home Office"}, {"AccountPath", "~/Library/Mail/V2/IMAP-office@example.org"}},
        QVariantMap{{"AccountName", "Home"}, {"AccountPath", "~/Library/Mail/V2/POP-home@example.org"}},
        QVariantMap{{"AccountName", "LocalAccountName"}, {"AccountPath", "~/Library/Mail/V2/Mailboxes"}},
    };
    return PropertyList::toXml(QVariantMap{{"MailAccounts", accounts}});
}

// A click on the check box of a row, the way the table view delivers it.
void clickCheck(VelloranController& c, int row)
{
    SourcesModel* model = c.sourcesModel;
    // Goes through setData as the view would. The tests below show a row that is already ticked
    // becoming unticked, so Qt::Checked acts as a click, not as a value. A refused setData fails
    // the calling test.
    ASSERT_TRUE(model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole));
}

QList<int> shownChecks(VelloranController& c)
{
    QList<int> out;
    SourcesModel* model = c.sourcesModel;
    for (int r = 0; r < model->rowCount(); ++r)
        out << (model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 1 : 0);
    return out;
}

QStringList shownTexts(VelloranController& c)
{
    QStringList out;
    SourcesModel* model = c.sourcesModel;
    // Column 1 holds the text the user sees for the row.
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 1).data().toString();
    return out;
}

}  // namespace

TEST(MailStoreDiscovery, VersionMarkerAndScriptFolderAnswers)
{
    // Version 0 is expected to give the V3 marker.
    EXPECT_EQ(storeVersionMarker(10), "/V10/");
    EXPECT_EQ(storeVersionMarker(4), "/V4/");
    EXPECT_EQ(storeVersionMarker(0), "/V3/");

    struct Case {
        QString answer;
        QString marker;
        QString want;
    };
    // The answer is a colon-separated path; the folder after the marker is wanted. In the third
    // case the home folder also contains V10, yet "Work" is still the answer. In the fourth the
    // marker is absent, so every colon is dropped from the whole answer.
    const Case cases[] = {
        {"Macintosh HD:Users:me:Library:Mail:V10:1A2B-3C", "/V10/", "1A2B-3C"},
        {"Macintosh HD:Users:me:Library:Mail:V9:IMAP-me@example.org", "/V9/", "IMAP-me@example.org"},
        {"home:V10:me:Library:Mail:V10:Work", "/V10/", "Work"},  // the home folder has a V10 of its own
        {"Disk:Users:me:Library:Mail:V8:Work", "/V10/", "DiskUsersmeLibraryMailV8Work"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accountFolderFromScriptAnswer(c.answer, c.marker), c.want) << c.answer.toStdString();
}

TEST(MailStoreDiscovery, ScriptsAreAnsweredFromTheNewestStoreFolder)
{
    TestHome home;
    // An empty home must give no value rather than an empty list.
    EXPECT_FALSE(accountNamesScript(home.path()).has_value());  // no store: the script fails

    buildV10Store(home);
    // A V9 store sits beside V10, and only V10's folders name accounts: "Old" must not appear and
    // MailData is not an account.
    home.write("Library/Mail/V9/Old/INBOX.mbox/Messages/1.emlx", "x");
    const auto names = accountNamesScript(home.path());
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, QStringList({"Home", "Home Office", "Work"}));

    const auto folder = accountDirectoryScript(home.path(), "Home Office");
    ASSERT_TRUE(folder.has_value());
    // The answer is a colon path like the script answers above, so it must parse back to the
    // account's folder.
    EXPECT_FALSE(folder->contains('/'));
    EXPECT_EQ(accountFolderFromScriptAnswer(*folder, "/V10/"), "Home Office");
    // Unknown, older-store, MailData, parent-relative and empty names must each give no answer.
    for (const char* missing : {"Old", "MailData", "Nobody", "../V9", ""})
        EXPECT_FALSE(accountDirectoryScript(home.path(), missing).has_value()) << missing;
}

TEST(MailStoreDiscovery, AccountsFromScriptsLeaveOutFailedFolders)
{
    // Stands in for the per-account script: "Broken" fails, and every other name answers a V10
    // path with the folder in capitals.
    const FolderScript script = [](const QString& name) -> std::optional<QString> {
        if (name == "Broken") return std::nullopt;
        return "Disk:Users:me:Library:Mail:V10:" + name.toUpper();
    };
    // The empty name and the failing one are dropped. The others keep their order, and each folder
    // is the parsed answer, "HOME" and "WORK".
    const std::vector<MailAccount> accounts = accountsFromScripts({"Home", "", "Broken", "Work"}, script, "/V10/");
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].AccountName, "Home");
    EXPECT_EQ(accounts[0].AccountPath, "HOME");
    EXPECT_EQ(accounts[1].AccountName, "Work");
    EXPECT_EQ(accounts[1].AccountPath, "WORK");
}

TEST(MailStoreDiscovery, AccountListIsOrderedByNameBesideItsFolder)
{
    // The entries cover the cases: a path with and without the "~/Library/Mail/" prefix, the local
    // account, an empty name with a folder, and a name without a folder.
    const std::vector<MailAccount> accounts = {
        {"Work", "~/Library/Mail/W-1"},
        {"Home Office", "HO-2"},
        {"LocalAccountName", "~/Library/Mail/Local"},
        {"", "~/Library/Mail/Mailboxes"},
        {"", "~/Library/Mail/POP-x@example.org"},
        {"alpha", "A-3"},
        {"NoFolder", ""},
        {"Home", "H-4"},
    };
    const AccountList list = listAccounts(accounts, "/Library/Mail");
    // The order ignores case ("alpha" before "Home"). LocalAccountName, the nameless Mailboxes
    // entry and NoFolder are dropped. The nameless POP folder is named by its folder.
    EXPECT_EQ(list.names, QStringList({"alpha", "Home", "Home Office", "POP-x@example.org", "Work"}));
    // The folders line up with the names one to one, with the "~/Library/Mail/" prefix removed;
    // "HO-2" had no prefix and stays as it is.
    EXPECT_EQ(list.folders, QStringList({"A-3", "H-4", "HO-2", "POP-x@example.org", "W-1"}));
}

TEST(MailStoreDiscovery, MailboxPathsShowAccountNames)
{
    // "Work" and "Other" both resolve to folder "acct"; the expected answer uses "Work", which
    // comes first.
    const std::vector<MailAccount> accounts = {
        {"", "acct"},                        // no name: never used
        {"Blank", "~/Library/Mail/V10/"},     // no folder left: never used
        {"Work", "~/Library/Mail/V10/acct"},
        {"Other", "acct"},
    };
    struct Case {
        QString path;
        QString want;
    };
    const Case cases[] = {
        {"V10/acct/Archive.mbox/2020.mbox", "V10/Work/Archive.mbox/2020.mbox"},
        {"V10/zzz/INBOX.mbox", "V10/zzz/INBOX.mbox"},
    };
    // Only the account segment after V10 is replaced; nested mailbox parts stay. A folder no
    // account matches, "zzz", is returned unchanged.
    for (const Case& c : cases) EXPECT_EQ(mailboxPathWithAccountName(c.path, accounts), c.want);
}

TEST(MailStoreDiscovery, FindsEachMailboxOnceAndSkipsAttachmentsAndMailData)
{
    TestHome home;
    buildV10Store(home);
    EXPECT_EQ(findMailboxes(home.path(), "/Library/Mail"), kV10Mailboxes);

    // A second home with the oldest layout: .imapmbox counts as a mailbox, but a folder without a
    // mailbox extension ("Plain") does not, even with messages.
    TestHome v2;
    v2.write("Library/Mail/V2/POP-w/INBOX.mbox/Messages/1.emlx", "x");
    v2.write("Library/Mail/V2/IMAP-x/INBOX.imapmbox/Messages/2.emlx", "x");
    v2.write("Library/Mail/V2/IMAP-x/Plain/Messages/3.emlx", "x");
    // Paths come back relative to the given root, here the V2 folder itself.
    EXPECT_EQ(findMailboxes(v2.path(), "/Library/Mail/V2"),
              QStringList({"IMAP-x/INBOX.imapmbox", "POP-w/INBOX.mbox"}));
    EXPECT_TRUE(findMailboxes(v2.path(), "/Library/Mail/V7").isEmpty());  // a folder that is not there
}

TEST(MailStoreDiscovery, AccountsModeListsStoreAccountsAndChecksTheSavedOnes)
{
    struct Case {
        QStringList selected;
        int importFolderState;
        QList<int> want;
    };
    // No saved accounts ticks all three. A saved "Work" ticks only the third row. With
    // importFolderState set, nothing is ticked even though nothing is saved.
    const Case cases[] = {
        {{}, 0, {1, 1, 1}},
        {{"Work"}, 0, {0, 0, 1}},
        {{}, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        TestHome home;
        buildV10Store(home);
        PlatformDouble platform;
        VelloranController controller(platform, {});
        controller.mailStoreVersion = 10;
        controller.selectedAccounts = c.selected;
        controller.importFolderState = c.importFolderState;
        controller.getAccounts();

        EXPECT_EQ(texts(controller.accountRows), QStringList({"Home", "Home Office", "Work"}));
        EXPECT_EQ(texts(controller.sourceRows), QStringList({"Home", "Home Office", "Work"}));
        EXPECT_EQ(checks(controller.sourceRows), c.want) << c.selected.join(",").toStdString();
        EXPECT_EQ(shownChecks(controller), c.want);
        ASSERT_EQ(controller.mailAccounts.size(), 3u);
        EXPECT_EQ(controller.mailAccounts[1].AccountName, "Home Office");
        // In V10 the account path is the bare folder name, space included.
        EXPECT_EQ(controller.mailAccounts[1].AccountPath, "Home Office");
        EXPECT_TRUE(platform.alerts.isEmpty());
    }
}

TEST(MailStoreDiscovery, OldestLayoutReadsAccountsFromMailsPreferences)
{
    struct Case {
        const char* file;
        QString mailRoot;
        QString folderPrefix;  // what stays of the store path in the folder, relative to the Mail root
    };
    // The first case reads MailData/Accounts.plist. The second has only the Preferences file,
    // which must serve as fallback. The third widens the root so the folder keeps "V2/".
    const Case cases[] = {
        {"Library/Mail/V2/MailData/Accounts.plist", "/Library/Mail/V2", ""},
        {"Library/Preferences/com.apple.mail.plist", "/Library/Mail/V2", ""},  // Accounts.plist missing
        {"Library/Preferences/com.apple.mail.plist", "/Library/Mail", "V2/"},
    };
    for (const Case& c : cases) {
        TestHome home;
        home.write(c.file, v2Accounts());
        PlatformDouble platform;
        VelloranController controller(platform, {});
        controller.mailStoreVersion = 0;
        controller.mailRoot = c.mailRoot;
        controller.getAccounts();

        // The list shows account names in name order while sourceRows hold the folders, so the two
        // differ by design.
        EXPECT_EQ(shownTexts(controller), QStringList({"Home", "Home Office"})) << c.file;
        const QString homeFolder = c.folderPrefix + "POP-home@example.org";
        const QString office = c.folderPrefix + "IMAP-office@example.org";
        EXPECT_EQ(texts(controller.sourceRows), QStringList({homeFolder, office}));

        // Checking Home Office selects the folder of Home Office.
        controller.uncheckAllAccts();
        clickCheck(controller, 1);
        // The saved selection is the folder behind row 1, not the name shown on it.
        EXPECT_EQ(controller.selectedAccounts, QStringList({office}));
        EXPECT_EQ(checks(controller.accountRows), QList<int>({0, 1}));
        EXPECT_EQ(shownChecks(controller), QList<int>({0, 1}));
        // The view's row selection follows the tick: one ticked row, one selected row.
        EXPECT_EQ(controller.settingsUi->selectAcctsTableView->selectionModel()->selectedRows().size(), 1);
    }

    TestHome nothing;  // no property lists at all: an empty list, nothing reported
    PlatformDouble platform;
    VelloranController controller(platform, {});
    // Stale accounts must be cleared even when nothing new is found.
    controller.mailAccounts = {{"Stale", "stale"}};
    controller.getAccounts();
    EXPECT_TRUE(controller.sourceRows.empty());
    EXPECT_TRUE(controller.mailAccounts.empty());
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST(MailStoreDiscovery, AccountScriptFailureAlertsUnlessScheduled)
{
    for (int scheduled : {0, 1}) {
        TestHome home;  // a store version was found at start, but the store is gone now
        PlatformDouble platform;
        VelloranController controller(platform, {});
        controller.mailStoreVersion = 10;
        controller.scheduledRun = scheduled;
        controller.mailAccounts = {{"Stale", "stale"}};
        controller.getAccounts();

        // Stale accounts and rows are cleared whether or not the alert is shown.
        EXPECT_TRUE(controller.mailAccounts.empty());
        EXPECT_TRUE(controller.sourceRows.empty());
        if (scheduled) {
            EXPECT_TRUE(platform.alerts.isEmpty());
        } else {
            ASSERT_EQ(platform.alerts.size(), 1);
            EXPECT_EQ(platform.alerts[0].title,
                      "Velloran was unable to open the Mail application in order to retrieve the email account "
                      "names to be listed in the Accounts tab of the Settings.");
            EXPECT_EQ(platform.alerts[0].text,
                      "Searching will still work, but updating the list of accounts or mailboxes will not be "
                      "possible.");
            EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);
        }
    }
}

TEST(MailStoreDiscovery, MailboxesModeListsMailboxesAndKeepsTheSavedSelection)
{
    struct Case {
        QStringList saved;
        QList<int> want;
        QList<int> shown;  // Junk is left out by the settings: it shows unticked, and cannot be selected
        int selectedRows;
    };
    // With nothing saved, every stored check is 1, but Junk shows unticked and the five ticked
    // rows are selected. The saved list wins in the second case; its "V10/Gone.mbox" matches no
    // row and is ignored.
    const Case cases[] = {
        {{}, {1, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1}, 5},
        {{"V10/Work/INBOX.mbox", "V10/Home/Trash.mbox", "V10/Gone.mbox"}, {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        TestHome home;
        buildV10Store(home);
        PlatformDouble platform;
        VelloranController controller(platform, {});
        controller.mailStoreVersion = 10;
        controller.selectedMailboxes = c.saved;
        // The import folder is set here so the test can show that choosing Mailboxes mode clears
        // it.
        controller.importFolderPath = "/somewhere";
        controller.settingsUi->importFolderTextField->setText("/somewhere");
        controller.trashState = 1;
        // The Trash box starts disabled; the mode change must enable it and tick it from
        // trashState.
        controller.settingsUi->trashCheck->setEnabled(false);
        controller.settingsUi->selectMailboxesRadio->click();  // selectMailboxes

        EXPECT_EQ(controller.mailboxesState, 1);
        EXPECT_TRUE(controller.settingsUi->trashCheck->isEnabled());
        EXPECT_TRUE(controller.settingsUi->trashCheck->isChecked());
        EXPECT_FALSE(controller.settingsUi->junkCheck->isChecked());
        EXPECT_EQ(texts(controller.sourceRows), kV10Mailboxes);
        EXPECT_EQ(shownTexts(controller), kV10Mailboxes);  // here every account is named by its folder
        EXPECT_EQ(checks(controller.sourceRows), c.want);
        EXPECT_EQ(shownChecks(controller), c.shown);
        EXPECT_EQ(controller.settingsUi->selectAcctsTableView->selectionModel()->selectedRows().size(),
                  c.selectedRows);
        EXPECT_EQ(controller.mailboxListCurrent, 1);
        EXPECT_TRUE(controller.importFolderPath.isEmpty());
        EXPECT_TRUE(controller.settingsUi->importFolderTextField->text().isEmpty());
    }
}

TEST(MailStoreDiscovery, MailboxListShowsAccountNamesAndFollowsClicks)
{
    TestHome home;
    home.write("Library/Mail/V2/POP-w/INBOX.mbox/Messages/1.emlx", "x");
    home.write("Library/Mail/V2/IMAP-x/INBOX.imapmbox/Messages/2.emlx", "x");
    PlatformDouble platform;
    VelloranController controller(platform, {});
    controller.mailStoreVersion = 0;
    controller.mailRoot = "/Library/Mail/V2";
    controller.mailboxesState = 1;
    controller.importFolderState = 1;
    controller.importFolderPath = "/imports";
    // Maps folder POP-w to the name "Work" for the text shown on its row.
    controller.mailAccounts = {{"Work", "~/Library/Mail/V2/POP-w"}};
    // Called directly rather than through the radio, so the import folder path is expected to
    // survive.
    controller.getMailboxNames();

    EXPECT_EQ(texts(controller.sourceRows), QStringList({"IMAP-x/INBOX.imapmbox", "POP-w/INBOX.mbox"}));
    // Only the row whose folder matches the account shows a name; the stored text keeps the
    // folder.
    EXPECT_EQ(shownTexts(controller), QStringList({"IMAP-x/INBOX.imapmbox", "Work/INBOX.mbox"}));
    EXPECT_EQ(controller.importFolderPath, "/imports");

    // Both rows start ticked, as nothing is saved; the click on row 1 unticks it.
    clickCheck(controller, 1);
    EXPECT_EQ(controller.selectedMailboxes, QStringList({"IMAP-x/INBOX.imapmbox"}));
    EXPECT_EQ(checks(controller.sourceRows), QList<int>({1, 0}));
    EXPECT_EQ(shownChecks(controller), QList<int>({1, 0}));

    controller.settingsUi->uncheckAllAcctsButton->click();
    EXPECT_EQ(shownChecks(controller), QList<int>({0, 0}));
    EXPECT_EQ(checks(controller.sourceRows), QList<int>({0, 0}));
    EXPECT_EQ(controller.selectedMailboxes, QStringList({"IMAP-x/INBOX.imapmbox"}));  // follows the next click
    controller.settingsUi->checkAllAcctsButton->click();
    EXPECT_EQ(shownChecks(controller), QList<int>({1, 1}));
    // Check all updates accountRows, the same rows sourceRows reads in this mode.
    EXPECT_EQ(checks(controller.accountRows), QList<int>({1, 1}));
}

TEST(MailStoreDiscovery, ChoosingTheMailProgramRebuildsTheLists)
{
    TestHome home;
    buildV10Store(home);
    PlatformDouble platform;
    VelloranController controller(platform, {});
    // Version 0 forces the Mail radio to look for the store again, which must find V10 and set
    // mailRoot.
    controller.mailStoreVersion = 0;  // the store appeared after start-up
    controller.mailboxesState = 1;
    controller.selectedMailboxes = {"V10/Work/INBOX.mbox"};

    controller.settingsUi->postboxRadio->click();
    EXPECT_EQ(controller.postbox, 1);
    // The postbox program empties both the stored rows and the model.
    EXPECT_TRUE(controller.sourceRows.empty());
    EXPECT_EQ(controller.sourcesModel->rowCount(), 0);

    controller.settingsUi->appleMailRadio->click();
    EXPECT_EQ(controller.postbox, 0);
    EXPECT_EQ(controller.mailStoreVersion, 10);
    EXPECT_EQ(controller.mailRoot, "/Library/Mail");
    EXPECT_EQ(texts(controller.sourceRows), kV10Mailboxes);
    EXPECT_EQ(checks(controller.sourceRows), QList<int>({1, 1, 1, 1, 1, 1}));  // Apple Mail checks every row
    // Junk and Trash are the second and third rows in kV10Mailboxes.
    EXPECT_EQ(shownChecks(controller), QList<int>({1, 0, 0, 1, 1, 1}));  // but Junk and Trash are left out

    // Accounts mode with the second program: no discovery, the list keeps the accounts found before.
    controller.settingsUi->selectAccountsRadio->click();
    EXPECT_EQ(controller.mailboxesState, 0);
    EXPECT_EQ(shownTexts(controller), QStringList({"Home", "Home Office", "Work"}));
    // Work's folder is removed; the list keeps it until Mail is chosen again and rediscovery runs.
    QDir(home.file("Library/Mail/V10/Work")).removeRecursively();
    controller.settingsUi->postboxRadio->click();
    EXPECT_EQ(shownTexts(controller), QStringList({"Home", "Home Office", "Work"}));
    controller.getAccounts();
    EXPECT_EQ(shownTexts(controller), QStringList({"Home", "Home Office", "Work"}));
    controller.settingsUi->appleMailRadio->click();
    EXPECT_EQ(shownTexts(controller), QStringList({"Home", "Home Office"}));
}

TEST(MailStoreDiscovery, MailboxListAskedForByAWorkerIsBuiltOnTheMainThread)
{
    TestHome home;
    buildV10Store(home);
    PlatformDouble platform;
    VelloranController controller(platform, {});
    controller.mailStoreVersion = 10;
    controller.mailboxesState = 1;

    QThread* tableThread = nullptr;
    // A direct connection runs the slot on whichever thread emits modelReset, so tableThread
    // records where the model was rebuilt.
    QObject::connect(controller.sourcesModel, &QAbstractItemModel::modelReset, controller.sourcesModel,
                     [&tableThread] { tableThread = QThread::currentThread(); }, Qt::DirectConnection);
    QThread* worker = QThread::create([&controller] { controller.getMailboxNames(); });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // Runs this thread's event loop until the worker ends, so work the worker hands to this thread
    // can run meanwhile.
    loop.exec();
    worker->wait();
    delete worker;

    EXPECT_EQ(tableThread, QThread::currentThread());
    EXPECT_EQ(controller.mailboxListCurrent, 1);
    EXPECT_EQ(texts(controller.sourceRows), kV10Mailboxes);
    EXPECT_EQ(shownTexts(controller), kV10Mailboxes);
}

// Links are followed as Mail's own folders are, but no folder is entered twice: a linked store, a linked account
// and a linked mailbox are listed, each once; links back up the tree lead nowhere new; a second link to an
// account's folder is no second account; a mailbox whose name is not UTF-8 cannot be a row.
TEST(MailStoreDiscovery, FollowsLinksIntoEachFolderOnce)
{
    TestHome home;
    buildLinkedStore(home, [](int) { return QByteArray("x"); });
    const QStringList mailboxes = {"V10/Home/Archive.mbox", "V10/Home/INBOX.mbox", "V10/Work/INBOX.mbox",
                                   "V10/Work/Sent Messages.mbox"};
    // Joined into one string so a failure prints the whole list.
    EXPECT_EQ(findMailboxes(home.path(), "/Library/Mail").join(", "), mailboxes.join(", "));

    PlatformDouble platform;
    VelloranController controller(platform, {});
    controller.mailStoreVersion = 10;
    controller.getAccounts();
    EXPECT_EQ(texts(controller.sourceRows).join(", "), "Home, Work");
    controller.settingsUi->selectMailboxesRadio->click();
    EXPECT_EQ(texts(controller.sourceRows).join(", "), mailboxes.join(", "));
    EXPECT_EQ(shownChecks(controller), QList<int>({1, 1, 1, 1}));
}

// A folder that cannot be listed is told, with why, by the list's walk and by a run's.
TEST(MailStoreDiscovery, AFolderThatCannotBeListedIsTold)
{
    TestHome home;
    home.write("Library/Mail/V10/A/INBOX.mbox/Messages/1.emlx", "x");
    home.write("Library/Mail/V10/A/Locked.mbox/Messages/2.emlx", "x");
    const QString locked = home.file("Library/Mail/V10/A/Locked.mbox");
    // The home must be enterable by another user, so that only the locked folder fails.
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    // Mode 0 makes the folder unlistable for anyone but the superuser.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // The superuser lists any folder: this thread reads the folders as another user would.
    const int fsuid = ::setfsuid(65534);
    const MailboxScan scan = scanMailboxes(home.path(), "/Library/Mail");
    EnteredFolders entered;
    const std::vector<WalkEntry> walked = filesOfSource(home.file("Library/Mail/V10/A"), {}, &entered);
    ::setfsuid(fsuid);
    ::chmod(QFile::encodeName(locked).constData(), 0700);

    EXPECT_EQ(scan.mailboxes.join(", "), "V10/A/INBOX.mbox");
    const QString why = "the folder cannot be listed: Permission denied";
    ASSERT_EQ(scan.unreadFolders.size(), 1u);
    EXPECT_EQ(scan.unreadFolders[0].first, locked);
    // The reason carries the system error text, here the one for a permission failure.
    EXPECT_EQ(scan.unreadFolders[0].second, why);
    QStringList told;
    for (const WalkEntry& e : walked)
        if (!e.unlisted.isEmpty()) told << e.path + ": " + unreadEntryText(e);
    EXPECT_EQ(told.join("\n"), locked + ": " + why);
}
