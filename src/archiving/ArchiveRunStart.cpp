#include "archiving/ArchiveRunStart.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/DateText.h"
#include "archiving/GuardedPaths.h"
#include "archiving/SourceWalk.h"
#include "archiving/UnfinishedRuns.h"
#include "shell/PopUpTitles.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "store/SettingsValues.h"
#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"
#include "ui_storePanel.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QScopeGuard>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace {
void selectAll(std::initializer_list<QComboBox*> boxes)
{
    for (QComboBox* box : boxes) selectTitle(box, QStringLiteral("All"));
}

bool allSelected(std::initializer_list<const QComboBox*> boxes)
{
    for (const QComboBox* box : boxes)
        if (box->currentText() != QLatin1String("All")) return false;
    return true;
}

// The sheet is shown by Archive and by Import MBOX Files alike: both need the years to choose from.
void showStoreDateSheet(QDialog* sheet, QComboBox* beginYear, QComboBox* endYear)
{
    fillYears(beginYear, QDate::currentDate().year());
    fillYears(endYear, QDate::currentDate().year());
    sheet->open();
}
}  // namespace

DateWindow archiveDateWindow(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                             const QString& endMo, const QString& endDa, const QString& endYr)
{
    return dateWindowFromTitles(beginMo, beginDa, beginYr, endMo, endDa, endYr);
}

QString proposedBeginDate(const QString& newestStored, const QDateTime& now)
{
    // The stored maximum read as an integer (its leading digits): 0 means no dated message.
    qint64 leading = 0;
    for (QChar c : newestStored) {
        if (!c.isDigit() || leading > 100000000) break;
        leading = leading * 10 + c.digitValue();
    }
    if (leading == 0) return {};
    QString stored = newestStored.left(10);
    const QString twoDaysAgo = now.toUTC().addSecs(-172800).toString(QStringLiteral("yyyy-MM-dd"));
    if (stored > twoDaysAgo || stored.size() < 10) stored = twoDaysAgo;
    return stored;
}

void VelloranController::setStoreDate()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    if (refuseArchiving()) return;
    mboxChoice.clear();  // this sheet's OK archives the selected sources
    // Filled before a year is proposed, so that the proposal takes its place in the list.
    fillYears(storeDateUi->beginStoreYr, QDate::currentDate().year());
    fillYears(storeDateUi->endStoreYr, QDate::currentDate().year());
    progressUi->progressTextField->hide();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->hide();
    doProgressPanel(QStringLiteral("Finding date of last email stored..."));
    openDatabase();
    if (parseCancelled) {
        parseCancelled = 0;
        closeProgressPanel();
        return;
    }
    // After a run that did not finish, mail older than the newest stored may be left behind: a scheduled run then
    // covers every date, and the duplicate test keeps what is stored from being stored twice.
    if (scheduledRun && UnfinishedRuns(unfinishedRunsPath()).contains(settingsUi->dbPath->text())) {
        selectAll({storeDateUi->beginStoreMo, storeDateUi->beginStoreDa, storeDateUi->beginStoreYr});
    } else if (archiveDb.isOpen()) {
        // The newest stored date: a Date field that could not be read is stored as it stands ("Thu, 22 Aug
        // 0102"), and such a text would stand above every date. The range keeps the walk on the date index short.
        sqlString = QStringLiteral("SELECT date_fld FROM email WHERE date_fld < ':' AND date_fld GLOB "
                                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' ORDER BY date_fld DESC LIMIT 1");
        resultString.clear();
        if (archiveDb.exec(sqlString, singleValueCallback) != SQLITE_OK) {
            std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());
        } else {
            const QString begin = proposedBeginDate(resultString, QDateTime::currentDateTimeUtc());
            if (!begin.isEmpty()) {
                selectTitle(storeDateUi->beginStoreYr, begin.left(4));
                selectTitle(storeDateUi->beginStoreMo, begin.mid(5, 2));
                selectTitle(storeDateUi->beginStoreDa, begin.mid(8, 2));
            }
        }
    }
    closeProgressPanel();
    if (scheduledRun) parseEmail();
    else showStoreDateSheet(storeDatePanel, storeDateUi->beginStoreYr, storeDateUi->endStoreYr);
}

bool VelloranController::refuseArchiving()
{
    // The program that held the archive at the last save may be done with it by now. A scheduled run comes
    // here straight from its start-up save.
    if (busyDatabase && !scheduledRun) saveSettings();
    if (readOnlyDatabase) {
        platform().alert(QStringLiteral("Read-Only Database"),
                         QStringLiteral("This is a read-only database.  Archiving is disabled."),
                         AlertStyle::Informational);
        return true;
    }
    if (busyDatabase) {
        platform().alert(QStringLiteral("Database Busy"),
                         busyDatabaseText(settingsUi->dbPath->text(),
                                          QStringLiteral("Archiving can start once it has finished.")),
                         AlertStyle::Informational);
        return true;
    }
    return false;
}

void VelloranController::openMbox()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    if (refuseArchiving()) return;
    OpenPanelOptions o;
    o.title = QStringLiteral("Import MBOX Files");
    o.prompt = QStringLiteral("Open");
    o.chooseFiles = true;
    o.chooseFolders = true;
    o.multiple = true;
    const QStringList chosen = choosePathsBeforeWork(o, storePanel);
    if (chosen.isEmpty()) return;
    mboxChoice = chosen;
    showStoreDateSheet(storeDatePanel, storeDateUi->beginStoreYr, storeDateUi->endStoreYr);
}

void VelloranController::resetAll()
{
    selectAll({storeDateUi->beginStoreMo, storeDateUi->beginStoreDa, storeDateUi->beginStoreYr, storeDateUi->endStoreMo,
               storeDateUi->endStoreDa, storeDateUi->endStoreYr});
}

void VelloranController::cancelStore()
{
    mboxChoice.clear();
    storeDatePanel->close();
}

void VelloranController::cancelParse()
{
    parseCancelled = 1;
    // The archive check or an index build may be inside one step of minutes, where the flag is not read.
    if (activeWorker) activeWorker->interruptLongStatement();
}

bool VelloranController::selectionAllowsRun()
{
    if (mailboxesState) {
        if (selectedMailboxes.isEmpty() && !mboxMode && !importFolderState) {
            // With nothing saved the list shows every mailbox ticked: the run takes what it shows, as in accounts
            // mode.
            if (!mailboxListCurrent) getMailboxNames();
            for (const AcctsRow& row : sourceRows)
                if (row.acctCheck == 1) selectedMailboxes.append(row.acctDesc);
            if (!selectedMailboxes.isEmpty()) saveSettings();
        }
        if (selectedMailboxes.isEmpty() && !mboxMode && !importFolderState) {
            platform().alert(QStringLiteral("No mailboxes selected"),
                             QStringLiteral("You have not selected any mailboxes to archive in the database.  "
                                            "Click on the Settings button to select your mailboxes."),
                             AlertStyle::Informational);
            return false;
        }
        return true;
    }
    if (postbox > 0) return true;
    if (selectedAccounts.isEmpty() && !mboxMode && !importFolderState) {
        for (const AcctsRow& row : sourceRows)
            if (row.acctCheck == 1) selectedAccounts.append(row.acctDesc);
        saveSettings();
        if (selectedAccounts.isEmpty()) {
            platform().alert(QStringLiteral("No accounts selected"),
                             QStringLiteral("You have not selected any email accounts to archive in the database.  "
                                            "Click on the Settings button to select your mailboxes."),
                             AlertStyle::Informational);
            return false;
        }
    }
    return true;
}

bool VelloranController::refuseUnsafeImportFolder(const QString& folder, QWidget* parent)
{
    const QString path = importFolderFrom(folder, homePath);
    const QString why =
        importFolderRefusal(path, guardedPaths(homePath, settingsUi->dbPath->text(), ownWorkingFolders));
    if (why.isEmpty()) return false;
    const QString title = QStringLiteral("Unsafe Import Folder");
    const QString text = QStringLiteral("%1 cannot be the import folder: %2.").arg(path, why);
    platform().alert(title, text, AlertStyle::Informational, {QStringLiteral("OK")}, parent);
    return true;
}

QString VelloranController::runStoreLogPath() const
{
    const QString dbPath = settingsUi->dbPath->text();
    // No archive, no run to log: never a ".storelog" in whatever folder the process was started in.
    if (dbPath.isEmpty()) return {};
    if (scheduledRun && leaveLogState) return dbPath + ".storelog";
    return tempFolder + "/" + QFileInfo(dbPath).fileName() + ".storelog";
}

QStringList VelloranController::missingSources() const
{
    const RunSettings s = runSettings();
    QStringList missing;
    for (const QString& source : s.sources) {
        const QString path = sourcePath(source, s);
        if (!QFileInfo::exists(path)) missing << missingSourceName(source, s);
    }
    missing.removeDuplicates();
    if (importFolderState && !mboxMode && !s.importFolderPath.isEmpty() && !QFileInfo::exists(s.importFolderPath))
        missing << s.importFolderPath;
    return missing;
}

void VelloranController::noteRunStart()
{
    runStart = {};
    runStart.missingSources = missingSources();
    if (mboxMode) return;  // files the user chose: no scheduled run reads them again
    const QString archive = settingsUi->dbPath->text();
    UnfinishedRuns runs(unfinishedRunsPath());
    runStart.followsUnfinished = runs.contains(archive);
    runStart.everyBeginDate =
        allSelected({storeDateUi->beginStoreMo, storeDateUi->beginStoreDa, storeDateUi->beginStoreYr});
    runStart.recorded = runs.add(archive);
    if (!runStart.recorded)
        appendStoreLogLine(QStringLiteral("%1 could not be written: should this run not finish, the next scheduled "
                                          "run will not know to cover every date.")
                               .arg(unfinishedRunsPath()));
}

RunSettings VelloranController::runSettings() const
{
    RunSettings s;
    s.mboxMode = mboxMode;
    s.mailboxesState = mailboxesState;
    s.postbox = postbox;
    s.trashState = trashState;
    s.junkState = junkState;
    s.attachState = attachState;
    s.largeAttachState = largeAttachState;
    s.largeAttachLimit = largeAttachLimit;
    s.skipDupsState = skipDupsState;
    s.scheduledRun = scheduledRun;
    s.debugLog = debugLog;
    s.archiveBeginDate = archiveBeginDate;
    s.archiveEndDate = archiveEndDate;
    s.homePath = homePath;
    s.mailRoot = mailRoot;
    s.mailStoreVersion = mailStoreVersion;
    if (mboxMode) {
        for (const AcctsRow& row : sourceRows) s.sources.append(row.acctDesc);
    } else {
        s.sources = mailboxesState ? selectedMailboxes : selectedAccounts;
    }
    s.importFolderPath = importFolderFrom(importFolderPath, homePath);
    s.deleteImportFilesPending = deleteImportFilesPending;
    s.guarded = guardedPaths(homePath, settingsUi->dbPath->text(), ownWorkingFolders);
    s.tagRules = tagRules;
    s.mailAccounts = mailAccounts;
    s.storeLogPath = storeLogPath;
    s.debugLogPath = debugLogPath;
    s.archivePath = settingsUi->dbPath->text();
    s.archiveChecksPath = archiveChecksPath();
    return s;
}

void VelloranController::parseEmail()
{
    const bool fresh = !storeLogPath.endsWith(QLatin1String(".storelog"));
    if (fresh) {
        if (archiveRunGoing()) return;  // a second OK while a run goes does nothing
        if (!requireArchiveFile()) return;
        archivedCount = duplicateCount = lastNewId = outsideDatesCount = unreadFilesCount = keptFilesCount = 0;
        notMailFilesCount = 0;
        firstNewId = 999999;
    }
    if (!scheduledRun) storeDatePanel->close();
    // The files chosen by Import MBOX Files are this run's sources; a run that does not start after all leaves
    // the sources as they were.
    const bool chosenMbox = fresh && !mboxChoice.isEmpty();
    const std::vector<AcctsRow> sourcesBefore = chosenMbox ? sourceRows : std::vector<AcctsRow>();
    const int mboxModeBefore = mboxMode;
    if (chosenMbox) {
        sourceRows.clear();
        for (const QString& path : std::as_const(mboxChoice)) sourceRows.push_back(AcctsRow{1, path});
        mboxMode = 1;
        mboxChoice.clear();
    }
    const auto sourcesKept = qScopeGuard([&] {
        if (chosenMbox && !activeWorker) {
            sourceRows = sourcesBefore;
            mboxMode = mboxModeBefore;
        }
    });

    const DateWindow window = archiveDateWindow(
        storeDateUi->beginStoreMo->currentText(), storeDateUi->beginStoreDa->currentText(),
        storeDateUi->beginStoreYr->currentText(), storeDateUi->endStoreMo->currentText(),
        storeDateUi->endStoreDa->currentText(), storeDateUi->endStoreYr->currentText());
    archiveBeginDate = window.begin;
    archiveEndDate = window.end;
    if (!selectionAllowsRun()) return;
    // Checked before any pass reads anything, the Mail store's included.
    if (fresh && importFolderState && !mboxMode && refuseUnsafeImportFolder(importFolderPath, storePanel)) return;

    if (fresh && !scheduledRun) duplicateLogText.clear();
    archiveDb.close();
    resultIds.clear();
    resultRows.clear();
    storeUi->listCountTextField->clear();
    storeUi->dbCountTextField->clear();
    if (fresh) listCount = 0;
    storeUi->bodyTextView->clear();
    storeUi->attachmentView->clear();

    openDatabase();
    if (parseCancelled) {
        parseCancelled = 0;
        return;
    }
    if (fresh) progressUi->progressTextField->setText(QStringLiteral("0"));

    storeLogPath = runStoreLogPath();
    progressUi->parseFileTextField->clear();
    debugLogPath = tempFolder + "/" + QFileInfo(settingsUi->dbPath->text()).fileName() + ".log";

    if (mailboxesState && !mboxMode && !mailboxListCurrent) getMailboxNames();

    progressUi->progressTextField->show();
    progressUi->parseCancelButton->show();
    progressUi->parseFileTextField->show();
    keepProgressPanelWhileArchiving();
    // The title names the run; the line names its step: this one first, then each message as it is stored.
    progressUi->parseFileTextField->setText(QStringLiteral("Looking for email files..."));
    if (scheduledRun) {
        doProgressPanel(QStringLiteral("Archiving..."));
    } else {
        ProgressPanel->setWindowTitle(QStringLiteral("Archiving..."));
        ProgressPanel->setWindowModality(Qt::WindowModal);
        placeProgressPanel();
        ProgressPanel->show();
    }
    storePanel->setWindowTitle(QStringLiteral("storing email in database..."));
    parseCancelled = 0;
    storePanel->setFixedSize(storePanel->size());  // not resizable while the run goes on
    // The number the size starts with ("2 MB", "1,6"); a size without one (saved by an older version) leaves
    // every attachment in, rather than all of them out.
    const std::optional<double> attachMegabytes = leadingNumber(attachSize);
    largeAttachLimit =
        attachMegabytes ? float(*attachMegabytes) * 1000000.0f : std::numeric_limits<float>::infinity();

    // Noted before anything is stored: a run that does not finish leaves its note for the next scheduled one.
    if (fresh) noteRunStart();
    RunCounters counters{archivedCount, duplicateCount, firstNewId, lastNewId, listCount, duplicateLogText,
                         outsideDatesCount, unreadFilesCount, keptFilesCount, notMailFilesCount};
    auto* worker = new ArchiveWorker(*this, runSettings(), std::move(counters));
    // A signal that came while the run was being set up: what is left after the walk waits for the next start.
    worker->processEnding = !stoppedBy.isEmpty();
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    activeWorker = worker;
    worker->start();
}
