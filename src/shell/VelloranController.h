#pragma once
// The one application object: it owns every window, the archive connection, the settings and the results
// list. Its operations are grouped by subsystem below; each group is defined in that subsystem's folder.
#include "archiving/MailAccount.h"
#include "export/EmailRowFields.h"
#include "platform/Platform.h"
#include "store/RowRecords.h"
#include "store/Sqlite.h"
#include "store/UserDefaults.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QDialog;
class QToolBar;
class QWidget;
class QFile;
class SourcesModel;
class ArchiveWorker;
struct RunSettings;
namespace Ui {
class storePanel;
class settingsPanel;
class ProgressPanel;
class createDbFilePanel;
class storeDatePanel;
class origWindow;
class retrievePanel;
}

class VelloranController : public QObject {
    Q_OBJECT
public:
    // init: reads HOME and the user defaults, builds the windows. args are the process arguments.
    VelloranController(Platform& platform, const QStringList& args, QObject* parent = nullptr);
    ~VelloranController() override;

    Platform& platform() { return platform_; }

    // ---- Start-up and shut-down (src/shell/Startup.cpp) ----
    void awakeFromNib();
    void applicationDidFinishLaunching();
    void quitIfAlreadyRunning();
    bool applicationOpenFile(const QString& path);
    void quitVelloran();
    void applicationWillTerminate();
    void quitAndRelaunch();
    void terminate();  // the platform's terminate: clean up once, then leave the event loop
    bool isTerminated() const { return terminated; }

    // ---- Progress panel and notifications (src/shell/ProgressPanel.cpp) ----
    void doProgressPanel(const QString& title);
    // Any thread. The second form carries copies of the current message's date and subject.
    void doProgressCount(int count, int step);
    void doProgressCount(int count, int step, const QString& date, const QString& subject);
    void showProgressCount(int count);
    void closeProgressPanel();
    void postNotification(const QString& title, const QString& text);

    // ---- Archive database (src/store/ArchiveDatabase.cpp, Indexes.cpp) ----
    void openDatabase();
    void createIndexes();
    void doIndexing();
    void doIndexes();
    void compactDB();

    // ---- Settings tables and preferences (src/store/SettingsTables.cpp, Preferences.cpp, SettingsCopies.cpp) ----
    void getSettings();
    void saveSettings();
    void getPrefs();
    void savePreferences();
    void savePrefButton();
    void resetPrefs();
    void newDbPath();
    void openDbPath();
    void saveSettingsCopy();
    void replaceSettingsCopy();
    void applyAppearance();

    // ---- Later subsystems: called here, built by their own Parts ----
    void get500emails();                 // results list
    void retrieve();                     // results list: runs sqlString into the list
    void getCategories();                // search sheet
    void getSavedSearch();               // saved searches
    void setSavedSearch();               // saved searches
    void removeCrontab();                // schedule agent
    void setFont();                      // fonts: applies listFont to the results table
    void doGettingStarted();             // getting-started window
    void changeDefaultFont();            // font panel
    void getResults();                   // results list: the fill proper, after retrieve's preparation
    void tableViewSelectionDidChange();  // message view: shows the selected message anew
    // Operations that write refuse while no archive file is named: this answers false after telling the user.
    bool requireArchiveFile();
    void doPrefPanel(int tab = 0);       // settings panel, opened on the toolbar's tab (0 General)
    // Every change of resultRows (fills, sorts, deletes, merges) ends with this: the results table shows the
    // rows anew and the counts follow.
    void reloadResultsTable();

    // ---- Mail archiving (src/archiving/) ----
    void setStoreDate();
    void openMbox();
    void resetAll();
    void cancelStore();
    void parseEmail();
    void cancelParse();
    void getAccounts();
    void getMailboxNames();
    void taskCompleted(ArchiveWorker* worker);  // main thread; the worker waits for it
    void viewLogFile();
    void viewDuplicateLog();
    QString pathForLogFile(const QString& name);
    bool selectionAllowsRun();
    RunSettings runSettings() const;
    void showLogInWindow(const QString& path, const QString& title);

    // ---- Windows (the nib) ----
    QWidget* storePanel = nullptr;
    QDialog* settingsPanel = nullptr;
    QDialog* ProgressPanel = nullptr;
    QDialog* createDbFilePanel = nullptr;
    QDialog* storeDatePanel = nullptr;
    QWidget* origWindow = nullptr;
    QDialog* retrievePanel = nullptr;  // the search sheet
    QToolBar* settingsToolbar = nullptr;
    std::unique_ptr<Ui::storePanel> storeUi;
    std::unique_ptr<Ui::settingsPanel> settingsUi;
    std::unique_ptr<Ui::ProgressPanel> progressUi;
    std::unique_ptr<Ui::createDbFilePanel> createDbUi;
    std::unique_ptr<Ui::storeDatePanel> storeDateUi;
    std::unique_ptr<Ui::origWindow> origUi;
    std::unique_ptr<Ui::retrievePanel> retrieveUi;

    // ---- Start-up state ----
    QString homePath;
    QString prefsPlistPath;
    QString osVersion;
    QString mailRoot = QStringLiteral("/Library/Mail");
    int mailStoreVersion = 0;  // newest store version folder found (3..10); 0 for none or only V2
    QString tempFolder;
    QString programPath;
    QString programExecutable;  // the executable as started, for relaunch
    int scheduledRun = 0;
    bool debugLog = false;
    bool terminated = false;
    QStringList arguments;
    QString openFileArgument;        // a database file named on the command line, opened once launched
    int instanceLockWaitMs = 1000;   // how long a new process waits for the single-instance lock
    bool quitsEventLoop = false;     // set by main once its event loop runs: terminate() then leaves it
    bool relaunchPending = false;    // the new process starts before this one leaves its event loop

    // ---- Preferences ----
    UserDefaults prefs;
    QVariantMap defaultPrefs;
    QFont listFont;
    QFont bodyFont;
    QFont fontPanelFont;
    QString schedDateValue;
    int schedHour = 0;
    int schedMinute = 0;
    QVariantList scheddays;
    int hoursStep = 2;
    int hoursState = 0;
    int leaveLogState = 1;
    int showOnStartupState = 0;
    int diskAccessState = 0;
    int dateFormat = 0;
    int separator = 0;
    int sortOrder = 0;
    int sortFieldRow = 1;
    int sortFieldCol = 0;
    int launchAttachments = 0;
    int setByDay = 0;
    int schedMonth = 0;
    int schedMday = 0;
    QVariantList tagRules;
    std::vector<TagRulesRow> tagRuleRows;
    QVariantList savedSearches;
    QStringList savedSearchNames;
    int savedSearchIndex = -1;

    // ---- Per-database settings (one variable per column of the settings row) ----
    int attachState = 1;
    int htmlState = 1;
    int origState = 1;
    int trashState = 0;
    int largeAttachState = 0;
    QString attachSize;
    int updatesState = 0;
    QString backupPath;
    QString browseNameString;
    int indexDateState = 0;
    int indexFromState = 0;
    int indexToState = 0;
    int indexSubjectState = 0;
    int indexBodyState = 0;
    int indexAttachNameState = 0;
    int indexAttachConState = 0;
    int mailboxesState = 0;
    int postbox = 0;
    int importFolderState = 0;
    QString importFolderPath;
    int skipDupsState = 0;
    int indexHeadingsState = 0;
    int deleteFolderState = 0;
    int limitSearchState = 0;
    QString limitSearchSize;
    int junkState = 0;
    int appearanceState = 0;
    QStringList selectedAccounts;
    QStringList selectedMailboxes;
    QStringList categoryList;

    // ---- Archive store state ----
    Database archiveDb;
    std::atomic<int> parseCancelled{0};
    int readOnlyDatabase = 0;
    int indexesCreated = 0;
    int dateIndexInfoCallback(const Row& row);  // a row of "PRAGMA index_info(dateIndex)" turns indexDateState on
    QString sqlString;
    QString resultString;
    QString bodyText;
    int displayedEmailId = 0;
    QString listDate;
    int stripQuotedReplies = 0;
    QString tagCategory, tagKeywords, tagPriority, tagNotes;
    QStringList attachmentList;
    int attachmentCount = 0;

    // ---- Results list (filled by the search Parts) ----
    std::vector<Emailrow> resultRows;
    QStringList resultIds;
    int sortDescending = 0;
    int listViewCount = 0;
    int listCount = 0;
    // Row mapping (src/browse/RowMapping.cpp): table row r shows resultRows element r, or element
    // count - 1 - r while sortDescending is 1. Every action on a table row goes through these.
    int resultIndexForRow(int tableRow) const;
    std::vector<int> selectedTableRows() const;  // the selected rows of storeTableView, ascending

    // ---- Progress display: main-thread copies of the current message's date and subject ----
    QString dateString;
    QString subjectString;
    // The newest count, date and subject sent by the worker; one queued update at a time shows the newest.
    struct ProgressUpdate {
        std::mutex lock;
        bool queued = false;
        int count = 0;
        QString date;
        QString subject;
    } progressUpdate;

    // ---- Archive run (main-thread side; the worker keeps its per-message state to itself) ----
    std::vector<AcctsRow> sourceRows;
    int mboxMode = 0;
    int mailboxListCurrent = 0;
    int deleteImportFilesPending = 0;
    std::atomic<int> processedCount{0};  // written by the worker, read by the main thread
    int archivedCount = 0;
    int duplicateCount = 0;
    int firstNewId = 999999;
    int lastNewId = 0;
    QString duplicateLogText;
    QString archiveBeginDate;
    QString archiveEndDate;
    QString storeLogPath;
    QString debugLogPath;
    float largeAttachLimit = 0;
    QString currentSource;
    ArchiveWorker* activeWorker = nullptr;  // the pass now running; deletes itself when its thread ends
    std::vector<MailAccount> mailAccounts;
    // Source selection (src/archiving/MailStoreDiscovery.cpp): row i of each list is row i of sourceRows.
    std::vector<AcctsRow> accountRows;   // account names, shown in accounts mode
    std::vector<AcctsRow> mailboxRows;   // mailbox paths with account names, shown in mailboxes mode
    int mailWasRunning = 0;
    SourcesModel* sourcesModel = nullptr;  // the model of selectAcctsTableView
    void makeV3dict();
    void selectMailboxes();
    void selectEmailApp();
    void didClickAcctCheck();
    void checkAllAccts();
    void uncheckAllAccts();
    void wireSourceSelection();  // called once by the constructor
    int onlyAttachments = 0;
    QString searchTables;
    int dbCountRefresh = 0;

    // ---- Application shell: settings panel, tag-rules editor, schedule, menus, fonts (src/shell/) ----

    // ---- Search: search sheet, saved searches, Browse, SQL panel, statistics (src/browse/) ----

    // ---- Results list, message view, attachment links, tagging (src/browse/) ----

    // archive-run pipeline (src/archiving/)
    // Puts the progress panel over the main window, or the middle of the screen when no window shows
    // (src/shell/ProgressPanel.cpp).
    void placeProgressPanel();
    // ---- Exports, reply and forward (src/export/) ----
    EmailRowFields emailRow;  // the message row read by emailRowCallback (src/export/EmailRowFields.cpp)

    // ---- Merging, duplicates, printing, saving, deleting (src/export/) ----

signals:
    void runFinished();  // an archive run (with its import-folder pass) has ended

private:
    void buildWindows();
    void wireActions();
    Platform& platform_;
};

// Row callbacks (the engine's execute form) that write into the controller's shared state.
extern VelloranController* sharedController;
