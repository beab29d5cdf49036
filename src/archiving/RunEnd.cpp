#include "archiving/RunEnd.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/DateText.h"
#include "archiving/SourceWalk.h"
#include "shell/SecondaryWindow.h"
#include "shell/VelloranController.h"
#include "ui_ProgressPanel.h"
#include "ui_origWindow.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QSaveFile>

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

QString velloranLogText(const QString& date, int processed, int archived, int duplicates, const QString& oldText,
                        const QString& ending, const RunNotes& notes)
{
    QStringList parts{date, QStringLiteral("Processed: %1").arg(processed),
                      QStringLiteral("Archived: %1").arg(archived), QStringLiteral("Duplicates: %1").arg(duplicates)};
    parts << runNoteLines(notes);
    if (!ending.isEmpty()) parts << ending;
    return parts.join(QStringLiteral("    ")) + QLatin1Char('\n') + oldText;
}

QString duplicatesLogText(const QString& date, const QString& duplicateLines)
{
    return QStringLiteral("During the %1 archive, the following duplicate emails were found to already be in the "
                          "database and were therefore skipped:\n\n")
               .arg(date) +
           duplicateLines;
}

namespace {
const QString kCancelledText = QStringLiteral("Archiving Cancelled");
const QString kFailedText = QStringLiteral("Archiving Failed");

void writeWhole(const QString& path, const QString& text)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(text.toUtf8());
    f.commit();
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

QString VelloranController::pathForLogFile(const QString& name)
{
    const QString folder = homePath + QStringLiteral("/Library/Application Support/Velloran");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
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

void VelloranController::viewLogFile() { showLogInWindow(pathForLogFile("Velloran.log"), "Archive Log"); }

void VelloranController::viewDuplicateLog() { showLogInWindow(pathForLogFile("Duplicates.log"), "Duplicates Log"); }

void VelloranController::logRunFailure(const QString& line)
{
    QFile storeLog(runStoreLogPath());
    if (storeLog.open(QIODevice::WriteOnly | QIODevice::Append)) storeLog.write(line.toUtf8() + '\n');
    const QString velloranLog = pathForLogFile(QStringLiteral("Velloran.log"));
    writeWhole(velloranLog, logDateText(QDateTime::currentDateTimeUtc()) + QStringLiteral("    ") + line +
                                QLatin1Char('\n') + readText(velloranLog));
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
    // The import folder's pass deletes at its own end or not at all: no later run inherits the request.
    if (worker->settings.deleteImportFilesPending) deleteImportFilesPending = 0;
    if (worker->importFilesDeleted) mailboxListCurrent = 0;
    if (activeWorker == worker) activeWorker = nullptr;

    ProgressPanel->close();
    storePanel->setMinimumSize(0, 0);
    storePanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    // A cancelled or failed pass ends the run: the import folder is neither read nor emptied.
    const bool cancelled = worker->cancelled;
    const bool failed = worker->storeFailed;
    if (importFolderState && !mboxMode && !cancelled && !failed) {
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
    // How a run ended that did not end as it should: "Archiving Failed: database or disk is full".
    const QString ending = failed      ? QStringLiteral("%1: %2").arg(kFailedText, worker->storeFailure)
                           : cancelled ? kCancelledText
                                       : QString();
    if (worker->storeLogFile) {
        if (!ending.isEmpty()) worker->storeLogFile->write(ending.toUtf8() + "\n");
        worker->storeLogFile->write(summary.toUtf8());
    }
    worker->storeLogFile.reset();

    postNotification(failed ? kFailedText : cancelled ? kCancelledText : QStringLiteral("Done Archiving Email"),
                     summary);
    storePanel->setWindowTitle(QStringLiteral("done storing email in %1").arg(settingsUi->dbPath->text()));
    if (!scheduledRun) {
        // The counts so far tell what a run that stopped did keep.
        QString text =
            ending.isEmpty() ? QStringLiteral("Done Archiving Email") : ending + QStringLiteral("\n\n") + summary;
        const QStringList noteLines = runNoteLines(notes);
        if (ending.isEmpty() && !noteLines.isEmpty())
            text += QStringLiteral("\n\n") + noteLines.join(QLatin1Char('\n'));
        int button = platform().alert(QStringLiteral("Archive Log"), text, AlertStyle::Informational,
                                      {QStringLiteral("OK"), QStringLiteral("View Log File")}, storePanel);
        if (button == 1) showLogInWindow(storeLogPath, QStringLiteral("Archive Log"));
    }
    storeLogPath.clear();

    const QString date = logDateText(QDateTime::currentDateTimeUtc());
    const QString velloranLog = pathForLogFile(QStringLiteral("Velloran.log"));
    const QString logEnding = failed      ? QStringLiteral("Failed: %1").arg(worker->storeFailure)
                              : cancelled ? QStringLiteral("Cancelled")
                                          : QString();
    writeWhole(velloranLog, velloranLogText(date, processed, archivedCount, duplicateCount, readText(velloranLog),
                                            logEnding, notes));
    writeWhole(pathForLogFile(QStringLiteral("Duplicates.log")), duplicatesLogText(date, duplicateLogText));
    duplicateLogText.clear();

    processedCount = 0;
    archivedCount = 0;
    duplicateCount = 0;
    outsideDatesCount = 0;
    unreadFilesCount = 0;
    keptFilesCount = 0;
    notMailFilesCount = 0;
    emit runFinished();
    if (scheduledRun) {
        if (failed) exitStatus = 1;  // the schedule's own log shows that the run did not archive it all
        terminate();
    }
}
