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
#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

class QAbstractButton;
class QAction;
class QMenu;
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

    // In an unattended run, one on which no alert or panel waits for a person (UnattendedPlatform).
    Platform& platform() { return unattendedPlatform ? *unattendedPlatform : platform_; }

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
    // A process started by the schedule: nothing in it waits for a person or takes the keyboard.
    bool unattended() const { return unattendedPlatform != nullptr; }
    // What an unattended run would have shown in an alert: a line on the system log (standard error) and in the
    // store log at once; the process is to end with a failure status, and the first such line is the reason its
    // end gives in Velloran.log and the notification.
    void tellUnattended(const QString& title, const QString& text);
    // An unattended process that ends before its run started: what it told first goes to Velloran.log and a
    // notification, once, and the process ends with a failure status.
    void endWithoutRun();
    // SIGTERM or SIGINT (signalName): a run under way stops as Cancel stops it and says so, then the process
    // ends as Quit ends it; an unattended one with a failure status.
    void stopBySignal(const QString& signalName);
    QString stoppedBy;  // the signal that is ending the process, empty while none has
    // The first thing an unattended run told (title, text and their line); empty while all is well.
    struct {
        QString title, text, line;
    } unattendedFailure;
    bool prefsUnreadable = false;  // a preferences file is there but could not be read

    // ---- Progress panel and notifications (src/shell/ProgressPanel.cpp) ----
    void doProgressPanel(const QString& title);
    // Any thread. The second form carries copies of the current message's date and subject.
    void doProgressCount(int count, int step);
    void doProgressCount(int count, int step, const QString& date, const QString& subject);
    void showProgressCount(int count);
    // Any thread: the panel's text line, for a step that has no message to show.
    void doProgressLine(const QString& text);
    void closeProgressPanel();
    // While an archive run goes, the panel leaves only by its Cancel button, not by Escape or its close button.
    void keepProgressPanelWhileArchiving();
    void postNotification(const QString& title, const QString& text);
    // Work on the main thread behind the panel: doProgressPanel makes the panel application-modal (nothing
    // behind it takes input) and draws it; while it shows, each count and each long statement let it draw again,
    // at most every progressDrawIntervalMs. The work asks progressCancelled() between its steps.
    void keepProgressPanelDrawn();
    bool progressCancelled() const { return progressCancel; }
    void cancelProgress();  // the panel's Cancel: the archive run's while one goes, else the main-thread work's
    int progressDrawIntervalMs = 150;
    // Runs work on a thread of its own while the panel shows and the main loop answers (it draws, and refuses
    // commands); every progressDrawIntervalMs, showProgress runs on the main thread. Returns when work has ended.
    // work touches no widget and not archiveDb.
    void runBesideThePanel(const std::function<void()>& work, const std::function<void()>& showProgress);
    // One step of work under its own title: in a panel of its own, or, when work already shows the panel (an
    // open inside a report), under that panel, titled so for the while.
    void progressStep(const QString& title, const std::function<void()>& step);

    // ---- Long work and the commands' door (src/shell/VelloranController.cpp) ----
    // Long work: an archive run, or work behind the progress panel. While it goes the main loop still runs (the
    // panel draws, a minimized window comes back), so anything could start inside it.
    bool longWorkGoing() const;
    // The one guard of the commands: while long work goes it tells the user to wait and answers true. Every
    // command of the windows enters through command() below, which asks it; the commands that open, close,
    // switch or write the archive ask it again themselves, for callers that do not come through a window.
    bool refuseWhileBusy();
    // A question asked before long work, its last button Cancel. The main loop runs while it waits for its
    // answer, so other work may have started under it: the answer is then refused as refuseWhileBusy() refuses,
    // and taken as Cancel. Answers the index of the button.
    int askBeforeWork(const QString& title, const QString& text, const QStringList& buttons, QWidget* parent = nullptr,
                      int defaultButton = 0);
    // The open and save panels asked before work, alike: an answer given once other work has started under
    // them is refused, and taken as Cancel (nothing chosen).
    QStringList choosePathsBeforeWork(const OpenPanelOptions& options, QWidget* parent);
    QString choosePathBeforeWork(const SavePanelOptions& options, QWidget* parent);
    // A window's command (a menu item, a button, a key, an assistive tool's action): refused while long work
    // goes, however it was sent.
    template <class Run>
    std::function<void()> command(Run run)
    {
        return [this, run] {
            if (refuseWhileBusy()) return;
            if constexpr (std::is_member_function_pointer_v<Run>) (this->*run)();
            else run();
        };
    }
    // Runs then now, or once no long work goes: for what comes by itself (a report of the platform, the
    // message view following a selection) and must not act inside long work.
    void whenIdle(std::function<void()> then);

    // ---- Archive database (src/store/ArchiveDatabase.cpp, Indexes.cpp) ----
    void openDatabase();
    bool createIndexes();  // false after it has reported a failure
    // The progress title of building the named index of the set; empty for any other.
    static QString indexingTitle(const QString& indexName);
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

    // ---- Called across subsystems; each defined with its own window (browse/, shell/) ----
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
    bool makeListView();                 // the next list view over resultIds; false when it could not be made
    void tableViewSelectionDidChange();  // message view: shows the selected message anew
    // Operations that write refuse while no archive file is named, or the one named is not there: this answers
    // false after telling the user.
    bool requireArchiveFile();
    // The sheet that offers Open… and New… for the archive: no file named yet, or the one named is missing.
    void offerArchiveFile();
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
    // A line at the end of the run's store log (none while no archive is named) and one at the end of
    // Velloran.log, after the date.
    void appendStoreLogLine(const QString& line);
    void appendVelloranLogLine(const QString& line);
    // Empty while no archive is named: no store log is written then.
    QString runStoreLogPath() const;
    // The archives whose last run did not finish (archiving/UnfinishedRuns.h), kept beside Velloran.log.
    QString unfinishedRunsPath();
    QString archiveChecksPath() const;
    // Checked before a scheduled run reads anything: its archive must be named and be there, and the preferences
    // must be readable. Otherwise it is told and false.
    bool unattendedRunCanStart();
    // The sources of the run about to start, and its import folder, that are not there.
    QStringList missingSources() const;
    // At the start of a fresh run: fills runStart and notes the run as under way.
    void noteRunStart();
    // What the run now going noted at its start: sources not there, whether it is recorded as under way (not
    // for an mbox run), whether an earlier one was, and whether its dates begin at "All".
    struct RunStart {
        QStringList missingSources;
        bool recorded = false;
        bool followsUnfinished = false;
        bool everyBeginDate = false;
    } runStart;
    bool selectionAllowsRun();
    // A read-only or busy archive takes no run, whichever command starts it: told, and true.
    bool refuseArchiving();
    // Tells the user why a folder cannot be the import folder (it is or holds the archive, the home folder...)
    // and answers true; answers false when it can be.
    bool refuseUnsafeImportFolder(const QString& folder, QWidget* parent);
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
    int exitStatus = 0;              // what the process ends with; not 0 after an unattended run failed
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
    int busyDatabase = 0;  // the last settings save met another program's lock; the next save tries again
    int indexesCreated = 0;
    bool buildingIndexes = false;  // createIndexes is running: a signal interrupts its statement (Startup.cpp)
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
    // The selected messages by id, and the one the view and single-message commands take, so that a new
    // row order can select the same messages again.
    struct TableSelection {
        std::vector<int> ids;
        bool hasCurrent = false;
        int currentId = 0;
        int currentColumn = 0;
    };
    TableSelection selectedMessages() const;
    void selectMessages(const TableSelection& kept);  // the message view is not told: it shows them already
    bool keepingSelection = false;
    bool messageViewBehind = false;  // the selection changed inside long work: the view follows once it ends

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
    bool progressCancel = false;   // Cancel was pressed during the main-thread work now showing
    bool progressWork = false;     // work shows the panel: from doProgressPanel to closeProgressPanel
    bool progressPumping = false;  // the panel is being let draw from inside that work
    QElapsedTimer progressDrawn;   // since the panel was last let draw
    // While the main-thread work behind the panel runs a statement, the statement lets the panel draw; this
    // keeps doing so for every connection the work opens (openDatabase asks it).
    void drawDuringStatements();

    // ---- Archive run (main-thread side; the worker keeps its per-message state to itself) ----
    std::vector<AcctsRow> sourceRows;
    int mboxMode = 0;
    // The files Import MBOX Files chose: they become the run's sources (mbox mode) only by the OK of its sheet.
    QStringList mboxChoice;
    int mailboxListCurrent = 0;
    int deleteImportFilesPending = 0;
    std::atomic<int> processedCount{0};  // written by the worker, read by the main thread
    int archivedCount = 0;
    int duplicateCount = 0;
    int outsideDatesCount = 0;  // messages a chosen date window left out
    int unreadFilesCount = 0;   // files that could not be opened or read
    int keptFilesCount = 0;     // import-folder files kept, not all of their mail being in the archive
    int notMailFilesCount = 0;  // files of an mbox run or the import folder that are not mail
    int notStoredCount = 0;     // messages of the run's passes so far that could not be written to the archive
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

    // start-up hand-over, archive-file checks (src/shell/Startup.cpp)
    // False, after one alert, for a file that cannot be the archive (another kind of file, or an archive of the
    // format before 7.4.1); nothing is changed then.
    bool acceptArchiveFile(const QString& path);
    void wireStartup();  // closing the results window quits; called once by wireActions
    // A later start of the program hands its file (or nothing) to this process over a local socket.
    void listenForHandOver(const QString& lockPath);
    void handOverRequest(const QString& file);
    class QLocalServer* handOverServer = nullptr;
    QStringList ownWorkingFolders;  // the velloran_<id> folders this process made; removed at termination

    // ---- Application shell: settings panel, tag-rules editor, schedule, menus, fonts (src/shell/) ----
    // Settings panel (src/shell/SettingsPanel.cpp): doPrefPanel above opens it or switches its tab.
    void cancelPrefs();
    void openImportFolderPath();
    // The controls as opening the panel shows them: the values in force, the sources of the archive now open.
    void fillPrefPanel();
    // Every control that savePreferences reads, from the values in force (src/store/Preferences.cpp):
    // opening and closing the panel drop edits that were not saved.
    void showPrefValues();
    void keepPrefsInForce();  // after a load or save: what closing the panel goes back to
    int selectedPrefTab() const;  // the toolbar's checked tab, 0 when none is
    void dropPrefEdits();
    void buildSettingsPanel();
    void wireSettingsPanel();
    struct {
        int mailboxesState = 0;
        int postbox = 0;
        QStringList selectedAccounts;
        QStringList selectedMailboxes;
    } prefsInForce;
    bool prefTabSwitching = false;
    int sourcesTabWidth = 0;  // the sources tab keeps the size the user gave it
    int sourcesTabHeight = 0;

    // Tag-rules editor (src/shell/TagRulesEditor.cpp; the table's model in src/shell/TagRulesModel.cpp)
    void addRule();
    void editRule();
    void dupRule();
    void doAddRule();
    void cancelTagRulesSheet();
    void removeRule();
    void didClickRuleCheck(int row, bool checked);  // the box of that row now shows `checked`
    void chooseRuleCat();
    void resetRules();
    void saveRules();
    void fillRuleCatButton();  // "None" and categoryList, after every category load
    void buildTagRulesSheet();
    void wireTagRulesEditor();
    QDialog* tagRulesSheet = nullptr;
    std::shared_ptr<class Ui_tagRulesSheet> tagRulesUi;
    class TagRulesModel* tagRulesModel = nullptr;
    int ruleEditing = 0;
    QVariantList editedRuleCriteria;

    // Schedule agent (src/shell/ScheduleAgent.cpp); removeCrontab is declared above.
    void schedule();
    void removeSchedule();
    void changeSchedAll();
    void changeSchedDays();
    void wireSchedule();
    int scheduleQuiet = 0;

    // Menus, debug log, About, updates (src/shell/Menus.cpp)
    bool validateMenuItem(const QAction* item) const;
    void validateMenus();  // every action of every menu of the menu bar, as it is now
    // The results window's command of that objectName: the menu bar's own item when the window defines one,
    // else a new item at the end of menu.
    QAction* commandAction(QMenu* menu, const QString& title, const QString& name);
    void setDebugLog();
    void doAbout();
    void checkVersion();
    void wireMenus();
    void wireStoreCommands();
    void watchResultsSelection();  // follows the selection model that storeTableView has now
    int searchInList = 0;
    class QItemSelectionModel* watchedSelection = nullptr;

    // Fonts (src/shell/Fonts.cpp)
    static QFont desktopFont();  // the font that nothing supplies: the desktop's general font
    void setListFont();
    void setBodyFont();
    void defaultFont();
    void applyListRowHeight();  // every results row: the list font's line height plus 2 points
    void wireFonts();
    int fontTarget = 0;
    class QFontDialog* fontPanel = nullptr;

    // Getting-started window (src/shell/GettingStarted.cpp)
    void showSplashScreen();
    void doneGettingStarted();
    void buildSplashScreen();
    void wireGettingStarted();
    QWidget* splashScreen = nullptr;
    std::shared_ptr<class Ui_splashScreen> splashUi;
    class QPdfDocument* guideDocument = nullptr;

    // ---- Search: search sheet, saved searches, Browse, SQL panel, statistics (src/browse/) ----
    // The search sheet and its builder (SearchSheet.cpp, SearchSql.cpp, Categories.cpp), saved searches and
    // Browse (SavedSearches.cpp), the SQL panel (SqlPanel.cpp) and the statistics report (Statistics.cpp).
    struct SearchWindows;  // the forms of the windows below and the quick picks' clock (browse/SearchWindows.h)
    std::shared_ptr<SearchWindows> searchUi;
    QDialog* attchTypeSheet = nullptr;
    QDialog* savedSearchesPanel = nullptr;
    QDialog* SQLPanel = nullptr;
    QDialog* statsPanel = nullptr;
    QWidget* statsWindow = nullptr;
    QString searchSelect;
    QString searchWhere;
    int withTagsFilter = 0;
    int withoutTagsFilter = 0;
    int mailboxMenuLoaded = 0;
    QString mailboxMenuArchive;  // the archive path whose mailboxes the drop-down holds
    QString currentSearchName;
    void buildSearchWindows();
    void wireSearchActions();
    bool archiveRunGoing() const { return activeWorker != nullptr || processedCount != 0; }
    void makeSearchSQL();
    void retrieveFromDB();
    void retrieveFromList();
    void retrieveFromDBorList();
    void cancelRetrieve();
    void retrieveEmails();
    void dropListViews();
    void doAttchTypes();
    void setAttchTypes();
    void cancelAttchTypes();
    void doDay();
    void doWeek();
    void doMonth();
    void doYear();
    void checkWithTags();
    void checkWithoutTags();
    void setMailboxField();                          // fills the drop-down when it opens
    void mailboxChosen(const QString& title);        // the pick: into the first empty Mailbox line
    void setKeywordsField();                         // fills the drop-down when it opens
    void keywordsChosen(const QString& title);
    void resetRetrieve();
    void resetTagSearch();
    void savedSearchesFromSheet();  // savedSearches: (the name is the list of entries here)
    void savedEditedSearches();
    void savedSearchSelectionChanged();
    void saveSearch();
    void deleteSearch();
    void doSavedSearch();
    void cancelSavedSearch();
    void reloadSavedSearchesTable();
    void browseDatabase();
    void setBrowse();
    void resetBrowse();
    void browseBySize();
    void editSqlString();
    void makeSQLString();
    void showSchema();
    void statisticsReport();
    void doStatsReport();

    // ---- Results list, message view, attachment links, tagging (src/browse/) ----
    // ResultsList.cpp, ResultsModel.cpp: the fill, its counts and list views, sorting, the start list.
    class ResultsModel* resultsModel = nullptr;  // the model of storeTableView; a child of the controller
    int sortColumn = -1;                         // the column sorted last, -1 for none
    int resultRowCallback(const Row& row);
    bool tagsStored = true;  // whether the tags table had a row when the fill began: without one, no lookups
    void didClickTableColumn(int column);
    void deselectAll();
    // Empties the list, its count and the message view, and closes the SQL panel, before a new list is made.
    void clearResultsList();
    // "In archive:": the count of messages of the archive now open; empty when none is open or it cannot be read.
    void showDatabaseCount();
    void enableListSearchButton(bool enabled);
    // Titles the results window while a fill runs; a fill that fails gives back the title it had before.
    void showRetrievingTitle();
    QString titleBeforeFill;
    // MessageView.cpp: the selected message as a web page or as its text block; its raw source.
    int htmlShown = 0;
    class QAction* viewOrigAction = nullptr;
    class QAction* deselectAllAction = nullptr;
    class QAction* tagEmailAction = nullptr;
    void viewText();
    void viewOrig();
    int selectedTableRow() const;                // the row the table reports as selected, -1 for none
    void showHtml(const QString& html);          // into myHtmlWebView, with no base address
    void showHtmlFile(const QString& path);
    void showBodyView(bool web);                 // the web view or the text view in the body's place
    // AttachmentLinks.cpp: the attachment list and a click on one of its links.
    void displayAttachments();
    bool attachmentLinkClicked(const QUrl& link);
    void showAttachmentPane(bool shown);
    // Tagging.cpp: the tag panel and its outlets.
    class QWidget* tagPanel = nullptr;
    class QLineEdit* catTextField = nullptr;
    class QComboBox* setCatButton = nullptr;
    class QLineEdit* keywordsTextField = nullptr;
    class QLineEdit* notesTextField = nullptr;
    class QComboBox* priorityButton = nullptr;
    int replaceTagsMode = 0;
    void tagEmail();
    void setTags();
    void addTags();
    void replaceTags();
    void chooseSetCat();
    void buildResultsWindow();                   // called at the end of buildWindows()
    void wireResultsWindow();                    // called at the end of wireActions()


    // archive-run pipeline (src/archiving/)
    // Puts the progress panel over the main window, or the middle of the screen when no window shows
    // (src/shell/ProgressPanel.cpp).
    void placeProgressPanel();
    // ---- Exports, reply and forward (src/export/) ----
    EmailRowFields emailRow;  // the message row read by emailRowCallback (src/export/EmailRowFields.cpp)
    // Each export walks the results list; the file it writes is chosen in a save panel (ExportTarget.cpp).
    void exportTab();        // TabExport.cpp
    void exportComma();
    void exportDb();         // ArchiveExport.cpp
    void setFileTypeCodes(const QString& path);
    void exportMbox();       // MboxExport.cpp
    void exportSQL();        // SqlScriptExport.cpp
    void gotID();
    void cancelID();
    void exportAddresses();  // AddressList.cpp
    void saveAddresses();
    void replyToEmail();     // ReplyForward.cpp
    void forwardEmail();
    void sendEmailWithMail(const QString& to, const QString& subject, const QString& sender,
                           const QStringList& attachments, const QString& body);
    QString exportPath;
    QDialog* IdPanel = nullptr;         // first id and database name of the SQL script
    QDialog* addressesPanel = nullptr;  // which address texts the address list takes
    struct ExportWindows;               // their controls (src/export/ExportWindows.h)
    std::shared_ptr<ExportWindows> exportUi;
    void buildExportWindows();  // ExportTarget.cpp: the two panels and the menu commands
    void wireExportActions();
    // The save panel of an export; answers the chosen path, or empty after a cancel or a refused file
    // (the open archive itself), and sets exportPath.
    QString chooseExportPath(const SavePanelOptions& options);
    void reportExportOpenFailure(const QString& path);
    void reportExportWriteFailure(const QString& path);
    void reportExportSqlError(const QString& error);
    // The notification and the final alert of an export that reached its end.
    void reportExportDone(const QString& notificationTitle, const QString& text, const QString& alertTitle);
    void exportTextFile(bool comma);    // the common course of exportTab and exportComma

    // ---- Merging, duplicates, printing, saving, deleting (src/export/) ----
    // Merge.cpp, Duplicates.cpp, Printing.cpp, SaveMessages.cpp, DeleteMessages.cpp; the windows and menu
    // commands are made by MaintenanceWindows.cpp.
    void mergeDB();
    int mergeIdCallback(const Row& row);
    void doCheckDups();
    void checkDups();
    int checkDupsCallback(const Row& row);
    void printSelected();
    void printAll();
    void printStats();
    void printHTML();
    void getPath();
    void saveList();
    void saveSelected();
    void saveAll();
    void saveOrigSelected();
    void saveOrigAll();
    void saveAllAttachments();
    void deleteFromList();
    void deleteSelected();
    void deleteAll();
    void deleteAttachments();
    void buildMaintenanceWindows();  // from buildWindows()
    void wireMaintenanceActions();   // from wireActions()
    QDialog* dupsPanel = nullptr;
    QButtonGroup* deleteDupsMatrix = nullptr;  // id 0 deletes the duplicates, 1 lists them
    int deleteDupsMode = 0;
    int deletedDupsCount = 0;
    QString savePath;
    std::shared_ptr<class QPrinter> printer;  // kept: its page set-up holds for later print jobs
    // The rows read by the duplicates walk while it runs (Duplicates.cpp).
    std::shared_ptr<struct DuplicateWalk> duplicateWalk;

signals:
    void runFinished();  // an archive run (with its import-folder pass) has ended

private:
    void buildWindows();
    void wireActions();
    Platform& platform_;
    std::unique_ptr<Platform> unattendedPlatform;
};

// Row callbacks (the engine's execute form) that write into the controller's shared state.
extern VelloranController* sharedController;
