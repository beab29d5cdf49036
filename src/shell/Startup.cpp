#include "shell/Startup.h"

#include "archiving/ArchiveWorker.h"

#include "shell/InstanceHandOver.h"
#include "shell/UnattendedPlatform.h"
#include "shell/VelloranController.h"
#include "store/ArchiveFile.h"

#include "ui_ProgressPanel.h"
#include "ui_createDbFilePanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QPushButton>
#include <QPalette>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUuid>

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

#include <signal.h>
#include <unistd.h>

namespace {

// How long start-up waits for its window to be made active before it shows the guide anyway.
const int kActivationWaitMs = 2000;

const char* const kFullDiskAccessText =
    "Make sure you have granted Full Disk Access to Velloran in the Security and Privacy system preferences "
    "panel.";

const char* const kGrayPanels[] = {"retrievePanel", "settingsPanel", "SQLPanel", "savedSearchesPanel",
                                   "tagRulesSheet", "tagPanel",      "statsPanel", "IdPanel"};

void setBackground(QWidget* window, const QColor& colour, const QColor& text = {})
{
    if (!window) return;
    QPalette p = window->palette();
    p.setColor(QPalette::Window, colour);
    if (text.isValid()) p.setColor(QPalette::WindowText, text);
    window->setPalette(p);
    window->setAutoFillBackground(true);
}

// A window of the controller by its outlet name: one of the nib's windows, a sheet or panel inside one of
// them, or another top-level window of the process.
QWidget* windowNamed(const VelloranController& c, const QString& name)
{
    QWidget* const roots[] = {c.storePanel,       c.settingsPanel,  c.ProgressPanel,
                              c.createDbFilePanel, c.storeDatePanel, c.origWindow};
    for (QWidget* w : roots) {
        if (!w) continue;
        if (w->objectName() == name) return w;
        if (auto* child = w->findChild<QWidget*>(name); child && child->isWindow()) return child;
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return w;
    return nullptr;
}

QString instanceLockPath(const QString& homePath)
{
    return homePath + QStringLiteral("/Library/Application Support/Velloran/velloran.lock");
}

// Closing the results window by its title bar quits: a Linux desktop has no application menu to quit from
// once the last window is gone, and a process without a window would hold the lock against every later start.
class CloseQuits : public QObject {
public:
    CloseQuits(VelloranController& controller, QObject* parent) : QObject(parent), controller_(controller) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The program itself only ever hides the window (an unattended run): a close is the user's. A quit
        // refused while long work goes leaves the window where it is.
        if (event->type() == QEvent::Close && !controller_.isTerminated()) {
            controller_.quitVelloran();
            if (!controller_.isTerminated()) {
                event->ignore();
                return true;
            }
        }
        return false;
    }

private:
    VelloranController& controller_;
};

// A request can arrive while an alert or sheet waits for the user, in the middle of another operation: the
// file is opened once that is answered, not under it.
void openWhenUnblocked(VelloranController& c, const QString& file)
{
    if (c.isTerminated()) return;
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(250, &c, [&c, file] { openWhenUnblocked(c, file); });
        return;
    }
    c.applicationOpenFile(file);
}

// Runs then once window is the active window: at once when it already is, else when it becomes so, or after a
// while when the window manager never makes it so.
void whenActive(QWidget* window, std::function<void()> then)
{
    if (window->isActiveWindow()) {
        then();
        return;
    }
    class Waiter : public QObject {
    public:
        Waiter(QWidget* window, std::function<void()> then) : QObject(window), then_(std::move(then))
        {
            window->installEventFilter(this);
            QTimer::singleShot(kActivationWaitMs, this, [this] { done(); });
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::WindowActivate) QTimer::singleShot(0, this, [this] { done(); });
            return false;
        }

    private:
        void done()
        {
            if (then_) std::exchange(then_, nullptr)();
            deleteLater();
        }
        std::function<void()> then_;
    };
    new Waiter(window, std::move(then));
}

// The guide of a start comes in front with the keyboard once the results window has it, and never covers the
// dialog that the listing opened (the first start's): it waits until that is answered.
void showGuideAtStart(VelloranController& c, QDialog* dialog)
{
    if (c.isTerminated()) return;
    if (dialog && dialog->isVisible()) {
        QObject::connect(
            dialog, &QDialog::finished, &c,
            // Quitting answers the dialog too: the guide looks again from the event loop, once a quit is done.
            [&c] { QTimer::singleShot(0, &c, [&c] { showGuideAtStart(c, nullptr); }); }, Qt::SingleShotConnection);
        return;
    }
    whenActive(c.storePanel, [&c] {
        if (!c.isTerminated()) c.showSplashScreen();
    });
}

}  // namespace

QString workingFolderName(qint64 pid)
{
    return QStringLiteral("velloran_%1_%2").arg(pid).arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

int removeLeftWorkingFolders(const QString& tempPath)
{
    static const QRegularExpression named(QStringLiteral("^velloran_([0-9]+)_[0-9a-f-]+$"));
    int removed = 0;
    const QFileInfoList folders = QDir(tempPath).entryInfoList({QStringLiteral("velloran_*")}, QDir::Dirs | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders) {
        const QRegularExpressionMatch m = named.match(folder.fileName());
        if (!m.hasMatch() || folder.ownerId() != ::getuid()) continue;
        bool ok = false;
        const qint64 pid = m.captured(1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
        // A process that runs (ours or one we may not signal) keeps its folder; only one that is gone loses it.
        if (pid == QCoreApplication::applicationPid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        if (QDir(folder.absoluteFilePath()).removeRecursively()) ++removed;
    }
    return removed;
}

MailStoreLocation probeMailStore(const QString& homePath)
{
    MailStoreLocation found;
    for (int v = 10; v >= 3; --v) {
        if (QFileInfo::exists(homePath + QStringLiteral("/Library/Mail/V%1").arg(v))) {
            found.version = v;
            return found;
        }
    }
    if (QFileInfo::exists(homePath + QStringLiteral("/Library/Mail/V2")))
        found.root = QStringLiteral("/Library/Mail/V2");
    return found;
}

std::optional<int> scheduledRunArgument(const QString& argument)
{
    bool isNumber = false;
    const int value = argument.toInt(&isNumber);
    return isNumber ? std::optional<int>(value) : std::nullopt;
}

QString escapedProgramPath(const QString& executable)
{
    QString path = executable;
    return path.replace(QLatin1Char(' '), QStringLiteral("\\ "));
}

bool systemNeedsFullDiskAccess(const QString& osVersion)
{
    for (const char* prefix : {"10.14.", "10.15.", "11.", "12.", "13.", "14.", "15.", "16."})
        if (osVersion.startsWith(QLatin1String(prefix))) return true;
    return false;
}

QString attachmentTypesLegend()
{
    static const char* const paragraphs[][2] = {
        {"Graphic Types ", "- jpg, jpeg, png, gif, tiff, tif, ai, svg, webp, icns, ico, psd, bmp, eps"},
        {"Document Types ", "- doc, docx, rtf, txt, pdf, pages"},
        {"Sound Types ", "- wav, mp3, aac, aiff, aif, m4a, mp2, au, ogg, oga, rm"},
        {"Video Types ", "- mp4, mpg, webm, mov, moov, avi, m4v, flv, mpeg, ogv, swf, wmv"},
        {"Compressed Types ", "- zip, gzip, dmg, rar, tar, tgz"},
    };
    QString html;
    for (const auto& p : paragraphs)
        html += QStringLiteral("<p><b>%1</b>%2</p>").arg(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
    return html;
}

void VelloranController::awakeFromNib()
{
    // osVersion stays empty: this system has no macOS version file, and no Full Disk Access to grant.
    const MailStoreLocation store = probeMailStore(homePath);
    mailStoreVersion = store.version;
    mailRoot = store.root;
    // Notifications: the desktop's notification service shows them also while Velloran is in front.

    programExecutable = arguments.value(0);
    programPath = escapedProgramPath(programExecutable);
    if (arguments.size() >= 2) {
        if (const std::optional<int> run = scheduledRunArgument(arguments[1])) scheduledRun = *run;
        else if (QFileInfo(arguments[1]).isFile()) openFileArgument = QFileInfo(arguments[1]).absoluteFilePath();
    }
    // A launch left over from a removed schedule does nothing.
    const QString agentFile = homePath + QStringLiteral("/Library/LaunchAgents/velloran.schedule.plist");
    if (scheduledRun && !QFileInfo::exists(agentFile)) {
        terminate();
        return;
    }
    // From here on nothing waits for a person: what would be an alert goes to the logs instead. The run changes
    // none of the user's preferences, and its panel never takes the keyboard from whoever is typing elsewhere.
    if (scheduledRun) {
        unattendedPlatform = std::make_unique<UnattendedPlatform>(
            platform_, [this](const QString& title, const QString& text) { tellUnattended(title, text); });
        prefs.keepFileAsItIs();
        ProgressPanel->setAttribute(Qt::WA_ShowWithoutActivating);
        ProgressPanel->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        progressUi->parseCancelButton->setAutoDefault(false);
        progressUi->parseCancelButton->setDefault(false);
        progressUi->parseCancelButton->setFocusPolicy(Qt::NoFocus);
    }
    // The guard runs before anything is written, so a second process never touches the preferences or the
    // database of the first.
    quitIfAlreadyRunning();
    if (terminated) return;

    // What a killed copy left behind; past the single-instance guard, no other copy is starting meanwhile.
    removeLeftWorkingFolders(QDir::tempPath());
    if (!debugLog) {
        tempFolder = QDir::tempPath() + QLatin1Char('/') + workingFolderName(QCoreApplication::applicationPid());
        if (QDir().mkpath(tempFolder)) ownWorkingFolders << tempFolder;
    }

    if (scheduledRun && !unattendedRunCanStart()) return endWithoutRun();
    // A stored path to a file that cannot be the archive (kept by an older version) is told once and forgotten,
    // so that no start repeats it; the file itself stays as it is.
    const QString storedPath = prefs.string(QStringLiteral("dbPath"));
    if (!scheduledRun && !storedPath.isEmpty() && settingsUi->dbPath->text().isEmpty() &&
        !acceptArchiveFile(storedPath))
        prefs.remove(QStringLiteral("dbPath"));

    getPrefs();
    // An archive that could not be opened (its open told why) has nothing for the run to do.
    if (scheduledRun && parseCancelled) return endWithoutRun();
    savePreferences();

    // The font panel starts at fontPanelFont; changeDefaultFont is the font commands' own wiring.
    setFont();
    applyListRowHeight();

    // Each window's objectName is its frame autosave name. Frames are not persisted (the preferences file
    // stays the only settings store): the window manager places the windows.
    setBackground(storePanel, QColor(0x55, 0x55, 0x55), Qt::white);
    for (const char* name : kGrayPanels)
        setBackground(windowNamed(*this, QString::fromLatin1(name)), QColor(0x80, 0x80, 0x80));

    // A view left by a process that ended without its clean-up; an error just means there is none.
    sqlString = QStringLiteral("DROP VIEW IF EXISTS listView1");
    archiveDb.exec(sqlString);

    const QList<QAction*> tabs = settingsToolbar->actions();
    if (!tabs.isEmpty()) tabs.first()->setChecked(true);
    settingsUi->settingsPages->setCurrentIndex(0);
    settingsPanel->setSizeGripEnabled(false);

    settingsUi->attchTypesTextField->setTextFormat(Qt::RichText);
    settingsUi->attchTypesTextField->setText(attachmentTypesLegend());
}

void VelloranController::applicationDidFinishLaunching()
{
    if (terminated) return;
    // The single-instance guard already ran in awakeFromNib. Permission to automate Mail: nothing to ask here.

    const QString persistenceInfo = homePath + mailRoot + QStringLiteral("/PersistenceInfo.plist");
    if (QFileInfo::exists(persistenceInfo)) {
        QFile file(persistenceInfo);
        if (!file.open(QIODevice::ReadOnly) && systemNeedsFullDiskAccess(osVersion)) {
            platform().alert(QString::fromLatin1(kFullDiskAccessText), QString(), AlertStyle::Informational,
                             {QStringLiteral("OK")}, storePanel);
            return;
        }
    }

    removeCrontab();

    if (scheduledRun) {
        if (mailboxesState) getMailboxNames();
        storePanel->hide();  // hidden, not closed: closing the results window quits
        setStoreDate();  // starts the run at once; its end terminates
        // A run that could not start (no sources, a read-only, busy or unreadable database) has no end to
        // wait for: a hidden process left behind would also hold the instance lock against the user.
        if (!activeWorker && !terminated) endWithoutRun();
        return;
    }

    // updatesState: there is no update feed here; updates come with the system's packages.
    storePanel->show();
    storePanel->raise();
    if (!openFileArgument.isEmpty()) applicationOpenFile(openFileArgument);
    else get500emails();
    // The keyboard goes to the dialog the listing opened (the first start's), else to the results window: a
    // window manager activates a window once it shows, so the results window is never asked after the dialog.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog) dialog->activateWindow();
    else storePanel->activateWindow();
    if (showOnStartupState) showGuideAtStart(*this, dialog);
}

void VelloranController::quitIfAlreadyRunning()
{
    // The lock is held for the life of the process. A new process waits briefly for it, so that a relaunch
    // gets it once the old process has gone, while a second copy of a running one hands its file to the
    // running copy and quits after the wait.
    const QString lockPath = instanceLockPath(homePath);
    const QDeadlineTimer deadline(instanceLockWaitMs);
    while (!platform().acquireInstanceLock(lockPath)) {
        if (deadline.hasExpired()) {
            // An unattended run leaves the user's copy alone, and says that it did not archive.
            if (scheduledRun) {
                tellUnattended(QStringLiteral("Scheduled Run Did Not Run"), QStringLiteral("Velloran was open."));
                endWithoutRun();
                return;
            }
            sendHandOver(handOverServerName(lockPath), openFileArgument, 5000);
            terminate();
            return;
        }
        QThread::msleep(50);
    }
    listenForHandOver(lockPath);
}

void VelloranController::listenForHandOver(const QString& lockPath)
{
    delete handOverServer;
    handOverServer = listenForHandOvers(handOverServerName(lockPath), this,
                                        [this](const QString& file) { handOverRequest(file); });
    if (!handOverServer)
        platform().logLine(QStringLiteral("Velloran: later starts cannot hand over their files: %1")
                               .arg(handOverServerName(lockPath)));
}

void VelloranController::handOverRequest(const QString& file)
{
    // An unattended run shows no window and opens no file; it ends by itself.
    if (scheduledRun || terminated) return;
    storePanel->show();
    storePanel->raise();
    storePanel->activateWindow();
    if (!file.isEmpty()) openWhenUnblocked(*this, file);
}

bool VelloranController::acceptArchiveFile(const QString& path)
{
    const ArchiveFileKind kind = archiveFileKind(path);
    if (kind == ArchiveFileKind::Usable) return true;
    platform().alert(QStringLiteral("Open Failed"), refusalText(kind, path), AlertStyle::Critical,
                     {QStringLiteral("OK")}, storePanel);
    return false;
}

bool VelloranController::unattendedRunCanStart()
{
    if (prefsUnreadable) {
        tellUnattended(QStringLiteral("Preferences Unreadable"),
                       QStringLiteral("%1 could not be read. A scheduled run never replaces the preferences; it runs "
                                      "once they can be read.")
                           .arg(prefsPlistPath));
        return false;
    }
    if (settingsUi->dbPath->text().isEmpty()) settingsUi->dbPath->setText(prefs.string(QStringLiteral("dbPath")));
    if (!requireArchiveFile()) return false;
    const QString path = settingsUi->dbPath->text();
    // An unmounted disk leaves its mount point: a new, empty archive there would take the run's mail.
    if (!QFileInfo::exists(path)) {
        tellUnattended(QStringLiteral("Open Failed"),
                       QStringLiteral("%1 does not exist. A scheduled run never creates an archive; it archives into "
                                      "this file once it is back.")
                           .arg(path));
        return false;
    }
    return acceptArchiveFile(path);
}

void VelloranController::offerArchiveFile()
{
    QLabel* why = createDbUi->createDbFileTextField;
    // The window file's text is for a first start; a named file that is missing is said so, by its name.
    const char* const firstText = "firstStartText";
    if (!why->property(firstText).isValid()) why->setProperty(firstText, why->text());
    const QString path = settingsUi->dbPath->text();
    why->setText(path.isEmpty() ? why->property(firstText).toString()
                                : QStringLiteral("The archive file %1 is missing. It may have been moved, or be on a "
                                                 "disk that is not mounted. Open it where it is now, or create a new "
                                                 "archive file.")
                                      .arg(path));
    storePanel->show();
    storePanel->raise();
    storePanel->setWindowTitle(QString());
    createDbFilePanel->open();
}

bool VelloranController::requireArchiveFile()
{
    const QString path = settingsUi->dbPath->text();
    // Opening a missing file would create an empty archive in its place, and the work would go there.
    if (!path.isEmpty() && !scheduledRun && !QFileInfo::exists(path)) {
        offerArchiveFile();
        return false;
    }
    // With no file named the engine archives into a private temporary database, lost at quit.
    if (!path.isEmpty()) return true;
    const QString title = QStringLiteral("No Archive File");
    const QString text = QStringLiteral(
        "No archive file is open. Create a new archive file or open an existing one on the General page of "
        "the Settings, then try again.");
    if (scheduledRun) {
        tellUnattended(title, text);  // nobody is there to open the Settings
        return false;
    }
    if (platform().alert(title, text, AlertStyle::Informational,
                         {QStringLiteral("Open Settings"), QStringLiteral("Cancel")}, storePanel) == 0)
        doPrefPanel(0);
    return false;
}

void VelloranController::wireStartup() { storePanel->installEventFilter(new CloseQuits(*this, storePanel)); }

bool VelloranController::applicationOpenFile(const QString& path)
{
    if (scheduledRun) return true;
    // The run writes through the one connection: it is not reopened under the worker.
    if (archiveRunGoing()) {
        platform().alert(QStringLiteral("Archiving"),
                         QStringLiteral("%1 can be opened once the archive run has ended.").arg(path),
                         AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
        return true;
    }
    // A refused file is never written and never becomes the stored path; the open archive stays.
    if (!acceptArchiveFile(path)) return true;
    readOnlyDatabase = 0;  // found anew for this file
    settingsUi->dbPath->setText(path);
    // A file asked for by its name that is not there is made new, as New… makes it.
    if (!QFileInfo::exists(path)) openDatabase();
    getPrefs();
    savePreferences();
    get500emails();
    return true;
}

void VelloranController::quitVelloran()
{
    // However it is asked for (menu, keys, the window's close button), a quit during long work gets one answer.
    if (refuseWhileBusy()) return;
    for (const char* name : {"createDbFilePanel", "retrievePanel"}) {
        auto* sheet = qobject_cast<QDialog*>(windowNamed(*this, QString::fromLatin1(name)));
        if (!sheet || !sheet->isVisible()) continue;
        sheet->done(QDialog::Rejected);
        sheet->hide();
        sheet->close();
    }
    terminate();
}

void VelloranController::applicationWillTerminate()
{
    // An archive run writes through the same connection: it stops at its next file and ends on this thread
    // before the connection goes.
    if (activeWorker) {
        QEventLoop runEnd;
        connect(this, &VelloranController::runFinished, &runEnd, &QEventLoop::quit);
        // The archive check or an index build may be inside one step of minutes: it is interrupted, again until
        // the run has ended, should the first come just before such a statement began.
        QTimer again;
        connect(&again, &QTimer::timeout, this, [this] {
            if (activeWorker) activeWorker->interruptLongStatement();
        });
        again.start(100);
        cancelParse();
        runEnd.exec();
    }
    // The process is ending: a view that cannot be dropped now is replaced by the next search anyway.
    for (int n = 1; n <= listViewCount; ++n) {
        sqlString = QStringLiteral("DROP VIEW IF EXISTS listView%1").arg(n);
        archiveDb.exec(sqlString);
    }
    archiveDb.close();
    delete handOverServer;
    handOverServer = nullptr;
    // Every working folder of this process goes with it (the debug log switched off makes a new one each
    // time); a folder beside the archive (debug log on) is not ours.
    for (const QString& folder : std::as_const(ownWorkingFolders)) QDir(folder).removeRecursively();
    ownWorkingFolders.clear();
}

void VelloranController::quitAndRelaunch()
{
    // This process keeps its event loop until the new one is started, then leaves it; the new process waits
    // for the instance lock that this one gives up when it ends.
    relaunchPending = true;
    QTimer::singleShot(500, this, [this] {
        if (!platform().startDetached(programExecutable, {}))
            platform().logLine(QStringLiteral("Velloran could not be relaunched: %1").arg(programExecutable));
        if (quitsEventLoop) QCoreApplication::exit(0);
    });
    terminate();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
}

void VelloranController::terminate()
{
    if (!terminated) {
        terminated = true;
        applicationWillTerminate();
    }
    // Leaving an event loop that is not running would make every later loop return at once.
    if (quitsEventLoop && !relaunchPending) QCoreApplication::exit(exitStatus);
}

void VelloranController::tellUnattended(const QString& title, const QString& text)
{
    // "SQL Error" over "SQL Error: 13 database or disk is full" says its title once.
    const QString line = text.isEmpty()                                  ? title
                         : text.startsWith(title + QStringLiteral(": ")) ? text
                                                                         : title + QStringLiteral(": ") + text;
    platform().logLine(QStringLiteral("Velloran: ") + line);
    appendStoreLogLine(line);
    if (unattendedFailure.line.isEmpty()) unattendedFailure = {title, text, line};
    exitStatus = 1;
}

void VelloranController::endWithoutRun()
{
    if (unattendedFailure.line.isEmpty() && !stoppedBy.isEmpty())
        tellUnattended(QStringLiteral("Archiving Stopped"), QStringLiteral("%1 before the run started").arg(stoppedBy));
    if (unattendedFailure.line.isEmpty())
        tellUnattended(QStringLiteral("Archiving Failed"), QStringLiteral("the scheduled run could not start."));
    // Told once, where the user looks later: a flood of notifications would hide it.
    appendVelloranLogLine(unattendedFailure.line);
    postNotification(unattendedFailure.title, unattendedFailure.text);
    exitStatus = 1;
    terminate();
}

void VelloranController::stopBySignal(const QString& signalName)
{
    if (terminated) return;
    // Kept at once: a run that starts or ends before the stop can act ends as stopped all the same.
    if (stoppedBy.isEmpty()) stoppedBy = signalName;
    if (activeWorker) activeWorker->processEnding = true;
    // Work on the main thread that lets its panel draw is inside one of its statements: the end waits for it.
    // Building the indexes (after a run that did not finish) can take minutes: its statement is interrupted,
    // and the next start builds what is left.
    if (progressPumping) {
        if (buildingIndexes && archiveDb.handle()) sqlite3_interrupt(archiveDb.handle());
        QTimer::singleShot(100, this, [this, signalName] { stopBySignal(signalName); });
        return;
    }
    if (scheduledRun && !activeWorker) {
        endWithoutRun();  // says that the signal stopped it before the run started
        return;
    }
    // A run under way is cancelled first and ends saying it was stopped, its batch committed or rolled back whole;
    // what is left after its walk (the indexes of a first import) is left to the next start.
    terminate();
}
