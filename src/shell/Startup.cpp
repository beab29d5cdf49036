#include "shell/Startup.h"

#include "shell/VelloranController.h"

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
#include <QPalette>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUuid>

#include <initializer_list>

namespace {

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

}  // namespace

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

QString attachmentTypesLegend(const QColor& labelColour)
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
        html += QStringLiteral("<p><span style=\"color:%1\">%2</span>%3</p>")
                    .arg(labelColour.name(), QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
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
        bool isNumber = false;
        const int value = arguments[1].toInt(&isNumber);
        if (isNumber) scheduledRun = value;
        else if (QFileInfo(arguments[1]).isFile()) openFileArgument = QFileInfo(arguments[1]).absoluteFilePath();
    }
    // A launch left over from a removed schedule does nothing.
    const QString agentFile = homePath + QStringLiteral("/Library/LaunchAgents/velloran.schedule.plist");
    if (scheduledRun && !QFileInfo::exists(agentFile)) {
        terminate();
        return;
    }
    // The guard runs before anything is written, so a second process never touches the preferences or the
    // database of the first.
    quitIfAlreadyRunning();
    if (terminated) return;

    if (!debugLog) {
        tempFolder = QDir::tempPath() + QStringLiteral("/velloran_") +
                     QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(tempFolder);
    }

    getPrefs();
    savePreferences();

    // The font panel starts at fontPanelFont; changeDefaultFont is the font commands' own wiring.
    setFont();
    storeUi->storeTableView->verticalHeader()->setDefaultSectionSize(
        qRound(QFontMetricsF(listFont).lineSpacing() + 2.0));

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
    settingsUi->attchTypesTextField->setText(
        attachmentTypesLegend(QApplication::palette().color(QPalette::Highlight)));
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
        storePanel->close();
        setStoreDate();  // starts the run at once; its end terminates
        // A run that could not start (no sources, a read-only or unreadable database) has no end to wait
        // for: a hidden process left behind would also hold the instance lock against the user.
        if (!activeWorker) terminate();
        return;
    }

    // updatesState: there is no update feed here; updates come with the system's packages.
    storePanel->show();
    storePanel->raise();
    storePanel->activateWindow();
    if (!openFileArgument.isEmpty()) applicationOpenFile(openFileArgument);
    else get500emails();
    if (showOnStartupState) {
        if (QWidget* splash = windowNamed(*this, QStringLiteral("splashScreen"))) {
            splash->show();
            splash->raise();
        }
        doGettingStarted();
    }
}

void VelloranController::quitIfAlreadyRunning()
{
    // The lock is held for the life of the process. A new process waits briefly for it, so that a relaunch
    // gets it once the old process has gone, while a second copy of a running one quits after the wait.
    const QString lockPath = homePath + QStringLiteral("/Library/Application Support/Velloran/velloran.lock");
    const QDeadlineTimer deadline(instanceLockWaitMs);
    while (!platform().acquireInstanceLock(lockPath)) {
        if (deadline.hasExpired()) {
            terminate();
            return;
        }
        QThread::msleep(50);
    }
}

bool VelloranController::applicationOpenFile(const QString& path)
{
    if (scheduledRun) return true;
    settingsUi->dbPath->setText(path);
    getPrefs();
    savePreferences();
    get500emails();
    return true;
}

void VelloranController::quitVelloran()
{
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
        parseCancelled = 1;
        QEventLoop runEnd;
        connect(this, &VelloranController::runFinished, &runEnd, &QEventLoop::quit);
        runEnd.exec();
    }
    // The process is ending: a view that cannot be dropped now is replaced by the next search anyway.
    for (int n = 1; n <= listViewCount; ++n) {
        sqlString = QStringLiteral("DROP VIEW IF EXISTS listView%1").arg(n);
        archiveDb.exec(sqlString);
    }
    archiveDb.close();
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
    if (quitsEventLoop && !relaunchPending) QCoreApplication::exit(0);
}
