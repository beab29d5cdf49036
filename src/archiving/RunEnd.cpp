#include "archiving/RunEnd.h"

#include "archiving/ArchiveChecks.h"
#include "archiving/ArchiveWorker.h"
#include "archiving/DateText.h"
#include "archiving/SourceWalk.h"
#include "archiving/UnfinishedRuns.h"
#include "shell/SecondaryWindow.h"
#include "shell/VelloranController.h"
#include "ui_ProgressPanel.h"
#include "ui_origWindow.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

QStringList runNoteLines(const RunNotes& notes)
{
    QStringList lines;
    if (notes.outsideDates) lines << QStringLiteral("Outside the chosen dates: %1").arg(*notes.outsideDates);
    if (notes.unreadFiles) lines << QStringLiteral("Files that could not be read: %1").arg(notes.unreadFiles);
    if (notes.notMailFiles) lines << QStringLiteral("Files that are not mail: %1").arg(notes.notMailFiles);
    if (notes.keptFiles) lines << QStringLiteral("Files kept in the import folder: %1").arg(notes.keptFiles);
    return lines;
}

QString runSummary(int processed, int archived, int duplicates, const RunNotes& notes)
{
    QString summary =
        QStringLiteral("Processed: %1\nArchived: %2\nDuplicates: %3\n").arg(processed).arg(archived).arg(duplicates);
    for (const QString& line : runNoteLines(notes)) summary += line + QLatin1Char('\n');
    return summary;
}

QString logDateText(const QDateTime& moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString newestRunsFirst(const QString& logText)
{
    QStringList lines = logText.split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression dated(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    const auto dateOf = [](const QString& line) {
        return dated.match(line).hasMatch() ? QStringView(line).left(19) : QStringView();
    };
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const QString& a, const QString& b) { return dateOf(a) > dateOf(b); });
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

QString runCountsLine(int processed, int archived, int duplicates, const QString& ending, const RunNotes& notes)
{
    QStringList parts{QStringLiteral("Processed: %1").arg(processed), QStringLiteral("Archived: %1").arg(archived),
                      QStringLiteral("Duplicates: %1").arg(duplicates)};
    parts << runNoteLines(notes);
    if (!ending.isEmpty()) parts << ending;
    return parts.join(QStringLiteral("    "));
}

QString duplicatesLogText(const QString& date, const QString& duplicateLines)
{
    return QStringLiteral("During the %1 archive, the following duplicate emails were found to already be in the "
                          "database and were therefore skipped:\n\n")
               .arg(date) +
           duplicateLines;
}

namespace {
const QString kDoneText = QStringLiteral("Done Archiving Email");
const QString kCancelledText = QStringLiteral("Archiving Cancelled");
const QString kFailedText = QStringLiteral("Archiving Failed");
const QString kStoppedText = QStringLiteral("Archiving Stopped");

// How a run ended, in the words of each place that tells it.
struct RunEnding {
    enum Kind { Done, Failed, Stopped, Cancelled } kind = Done;
    QString detail;  // why it failed, or the signal that stopped it

    // The notification's title.
    QString title() const
    {
        switch (kind) {
        case Failed: return kFailedText;
        case Stopped: return kStoppedText;
        case Cancelled: return kCancelledText;
        case Done: break;
        }
        return kDoneText;
    }
    // The store log's and the alert's line: "Archiving Failed: database or disk is full"; empty when done.
    QString heading() const
    {
        switch (kind) {
        case Failed: return QStringLiteral("%1: %2").arg(kFailedText, detail);
        case Stopped: return QStringLiteral("%1 (%2)").arg(kStoppedText, detail);
        case Cancelled: return kCancelledText;
        case Done: break;
        }
        return {};
    }
    // What Velloran.log says after the counts.
    QString logEnding() const
    {
        switch (kind) {
        case Failed: return QStringLiteral("Failed: %1").arg(detail);
        case Stopped: return QStringLiteral("Stopped (%1)").arg(detail);
        case Cancelled: return QStringLiteral("Cancelled");
        case Done: break;
        }
        return {};
    }
};

void writeWhole(const QString& path, const QString& text)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(text.toUtf8());
    f.commit();
}

// One write at the end of the file, so that the lines of two processes never mix and the file is never
// rewritten: a log of many years costs no more to add to than an empty one.
void appendLine(const QString& path, const QString& line)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "Velloran: %s could not be written: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return;
    }
    f.write(line.endsWith(QLatin1Char('\n')) ? line.toUtf8() : line.toUtf8() + '\n');
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString logFolder(const QString& homePath)
{
    const QString folder = homePath + QStringLiteral("/Library/Application Support/Velloran");
    QDir().mkpath(folder);
    return folder;
}
}  // namespace

QString VelloranController::pathForLogFile(const QString& name)
{
    const QString path = logFolder(homePath) + "/" + name;
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
    }
    return path;
}

void VelloranController::showLogInWindow(const QString& path, const QString& title)
{
    origUi->origTextView->setFont(bodyFont);
    origUi->origTextView->setPlainText(readText(path));
    origWindow->setWindowTitle(title);
    showSecondaryWindow(origWindow);
}

void VelloranController::viewLogFile()
{
    showLogInWindow(pathForLogFile("Velloran.log"), "Archive Log");
    origUi->origTextView->setPlainText(newestRunsFirst(origUi->origTextView->toPlainText()));
}

void VelloranController::viewDuplicateLog() { showLogInWindow(pathForLogFile("Duplicates.log"), "Duplicates Log"); }

QString VelloranController::unfinishedRunsPath() { return logFolder(homePath) + QStringLiteral("/UnfinishedRuns.txt"); }

QString VelloranController::archiveChecksPath() const { return logFolder(homePath) + QStringLiteral("/ArchiveChecks.txt"); }

void VelloranController::appendStoreLogLine(const QString& line)
{
    // A store log beside an archive that is not there would be left in an emptied folder or under a mount point.
    const QString path = runStoreLogPath();
    if (!path.isEmpty() && QFileInfo::exists(settingsUi->dbPath->text())) appendLine(path, line);
}

void VelloranController::appendVelloranLogLine(const QString& line)
{
    appendLine(pathForLogFile(QStringLiteral("Velloran.log")),
               logDateText(QDateTime::currentDateTimeUtc()) + QStringLiteral("    ") + line);
}

void VelloranController::taskCompleted(ArchiveWorker* worker)
{
    // The worker waits while this runs: its counters and logs are ours to read until we return.
    archivedCount = worker->counters.archivedCount;
    duplicateCount = worker->counters.duplicateCount;
    firstNewId = worker->counters.firstNewId;
    lastNewId = worker->counters.lastNewId;
    listCount = worker->counters.listCount;
    duplicateLogText = worker->counters.duplicateLogText;
    outsideDatesCount = worker->counters.outsideDates;
    unreadFilesCount = worker->counters.unreadFiles;
    keptFilesCount = worker->counters.keptFiles;
    notMailFilesCount = worker->counters.notMailFiles;
    notStoredCount += worker->counters.notStored;  // each pass counts its own
    // The import folder's pass deletes at its own end or not at all: no later run inherits the request.
    if (worker->settings.deleteImportFilesPending) deleteImportFilesPending = 0;
    if (worker->importFilesDeleted) mailboxListCurrent = 0;
    if (activeWorker == worker) activeWorker = nullptr;
    // Indexes a stop left unbuilt: the next open of the archive builds them.
    if (!worker->setAside.empty()) indexesCreated = 0;

    ProgressPanel->close();
    storePanel->setMinimumSize(0, 0);
    storePanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    // A cancelled or failed pass ends the run, and so does a process that is ending: the import folder is
    // neither read nor emptied.
    const bool importPassDue = importFolderState && !mboxMode;
    const bool failed = worker->storeFailed;
    // A signal stops the run wherever it came: also after the walk (the import folder's delete, the indexes).
    const bool cancelled = worker->cancelled || !stoppedBy.isEmpty() || (terminated && importPassDue);
    if (importPassDue && !cancelled && !failed && !terminated) {
        mboxMode = 1;
        sourceRows.clear();
        sourceRows.push_back(AcctsRow{1, importFolderFrom(importFolderPath, homePath)});
        worker->storeLogFile.reset();
        if (deleteFolderState) deleteImportFilesPending = 1;
        parseEmail();
        return;
    }

    worker->debugLogFile.reset();
    mboxMode = 0;
    savePreferences();
    if (mailboxesState && !mailboxListCurrent) getMailboxNames();

    sqlString = QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE "
                               "mailbox END),numAttach FROM email WHERE id>=%1 AND id<=%2 ORDER BY date_fld DESC")
                    .arg(firstNewId)
                    .arg(lastNewId);
    onlyAttachments = 0;
    searchTables = QStringLiteral("email");
    // A scheduled run quits right after: nobody would see the list, which costs much memory after a large import.
    if (!scheduledRun) retrieve();
    showDatabaseCount();
    progressUi->progressTextField->hide();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->hide();

    const int processed = processedCount;
    // A chosen date window tells how many messages it left out; a run over every date leaves out none.
    const std::optional<int> outside =
        coversEveryDate(archiveBeginDate, archiveEndDate) ? std::nullopt : std::optional<int>(outsideDatesCount);
    const RunNotes notes{outside, unreadFilesCount, keptFilesCount, notMailFilesCount};
    const QString summary = runSummary(processed, archivedCount, duplicateCount, notes);

    // Whatever kept the run from archiving all it was meant to makes it a failure, said with its reason.
    QStringList reasons;
    if (failed) reasons << worker->storeFailure;
    // A statement of the run that found the archive damaged, up to the categories read just now.
    else if (archiveDb.damageCode() != SQLITE_OK)
        reasons << damagedArchiveText(settingsUi->dbPath->text(), archiveDb.damageText());
    // Each such message has its line in the store log; the run did not archive all it was given.
    if (notStoredCount) reasons << QStringLiteral("Messages that could not be stored: %1").arg(notStoredCount);
    if (!runStart.missingSources.isEmpty())
        reasons << QStringLiteral("Sources not found: %1").arg(runStart.missingSources.join(QStringLiteral(", ")));
    if (unattended() && !unattendedFailure.line.isEmpty()) reasons << unattendedFailure.line;
    RunEnding ending;
    if (!reasons.isEmpty()) ending = {RunEnding::Failed, reasons.join(QStringLiteral("; "))};
    else if (cancelled && !stoppedBy.isEmpty()) ending = {RunEnding::Stopped, stoppedBy};
    else if (cancelled) ending = {RunEnding::Cancelled, {}};

    const QString heading = ending.heading();
    if (worker->storeLogFile) {
        if (!heading.isEmpty()) worker->storeLogFile->write(heading.toUtf8() + "\n");
        worker->storeLogFile->write(summary.toUtf8());
    }
    worker->storeLogFile.reset();

    postNotification(ending.title(),
                     ending.kind == RunEnding::Failed ? ending.detail + QStringLiteral("\n\n") + summary : summary);
    storePanel->setWindowTitle(QStringLiteral("done storing email in %1").arg(settingsUi->dbPath->text()));
    // Nobody answers an alert in a scheduled run, nor in a process that a signal is ending.
    if (!scheduledRun && stoppedBy.isEmpty()) {
        // The counts so far tell what a run that stopped did keep.
        QString text = heading.isEmpty() ? kDoneText : heading + QStringLiteral("\n\n") + summary;
        const QStringList noteLines = runNoteLines(notes);
        if (heading.isEmpty() && !noteLines.isEmpty())
            text += QStringLiteral("\n\n") + noteLines.join(QLatin1Char('\n'));
        int button = platform().alert(QStringLiteral("Archive Log"), text, AlertStyle::Informational,
                                      {QStringLiteral("OK"), QStringLiteral("View Log File")}, storePanel);
        if (button == 1) showLogInWindow(storeLogPath, QStringLiteral("Archive Log"));
    }
    storeLogPath.clear();

    const QString date = logDateText(QDateTime::currentDateTimeUtc());
    appendVelloranLogLine(runCountsLine(processed, archivedCount, duplicateCount, ending.logEnding(), notes));
    // The schedule's journal keeps how each run ended.
    if (unattended())
        platform().logLine(QStringLiteral("Velloran: %1    %2")
                               .arg(heading.isEmpty() ? kDoneText : heading,
                                    runCountsLine(processed, archivedCount, duplicateCount, {}, notes)));
    writeWhole(pathForLogFile(QStringLiteral("Duplicates.log")), duplicatesLogText(date, duplicateLogText));
    duplicateLogText.clear();

    // Only a run that finished over every date it had left behind takes its note away.
    if (runStart.recorded && ending.kind == RunEnding::Done && (runStart.everyBeginDate || !runStart.followsUnfinished))
        UnfinishedRuns(unfinishedRunsPath()).remove(settingsUi->dbPath->text());
    runStart = {};

    processedCount = 0;
    archivedCount = 0;
    duplicateCount = 0;
    outsideDatesCount = 0;
    unreadFilesCount = 0;
    keptFilesCount = 0;
    notMailFilesCount = 0;
    notStoredCount = 0;
    emit runFinished();
    // The schedule's own log shows that a run did not archive all it was meant to.
    if (ending.kind != RunEnding::Done && (scheduledRun || !stoppedBy.isEmpty())) exitStatus = 1;
    if (scheduledRun) terminate();
}
