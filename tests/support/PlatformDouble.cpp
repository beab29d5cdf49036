/*
 * Stands in for the platform: each request is appended to its list before it is answered, and
 * answers come from the queues the test filled, in order, with a fixed default once a queue is
 * empty. An alert's title counts as waiting only while whileAsking runs, which lets a test see
 * whether the program withdrew that very alert. Print jobs are turned into PDF files whose paths
 * are listed in printJobs.
 */
#include "PlatformDouble.h"

int PlatformDouble::alert(const QString& title, const QString& text, AlertStyle style, const QStringList& buttons,
                          QWidget*, int defaultButton)
{
    alerts.append({title, text, style, buttons, defaultButton});
    waitingAlerts_.append(title);
    // A copy is passed, since an alert raised inside whileAsking appends to alerts and may move
    // the last element.
    if (whileAsking) whileAsking(RecordedAlert(alerts.constLast()));
    // removeOne drops a single entry, so an outer alert of the same title still counts as waiting.
    waitingAlerts_.removeOne(title);
    return alertAnswers.isEmpty() ? 0 : alertAnswers.dequeue();
}

void PlatformDouble::withdrawAlerts(const QString& title)
{
    // Withdrawing a title that no alert is waiting under records nothing.
    if (waitingAlerts_.contains(title)) withdrawnAlerts.append(title);
}

QStringList PlatformDouble::openPanel(const OpenPanelOptions& options, QWidget*)
{
    openPanels.append(options);
    return openAnswers.isEmpty() ? QStringList() : openAnswers.dequeue();
}

QString PlatformDouble::savePanel(const SavePanelOptions& options, QWidget*)
{
    savePanels.append(options);
    return saveAnswers.isEmpty() ? QString() : saveAnswers.dequeue();
}

void PlatformDouble::notify(const QString& title, const QString& text) { notifications.append({title, text}); }

ProcessResult PlatformDouble::runProcess(const QString& program, const QStringList& args, const QByteArray& input)
{
    processes.append({program, args, input});
    return processAnswers.isEmpty() ? ProcessResult() : processAnswers.dequeue();
}

bool PlatformDouble::startDetached(const QString& program, const QStringList& args)
{
    detached.append({program, args, {}});
    return true;
}

bool PlatformDouble::openUrl(const QUrl& url)
{
    openedUrls.append(url);
    return true;
}

bool PlatformDouble::acquireInstanceLock(const QString& lockPath)
{
    lockPaths.append(lockPath);
    return lockAvailable;
}

void PlatformDouble::logLine(const QString& line) { logLines.append(line); }

QStringList PlatformDouble::alertTitles() const
{
    QStringList out;
    for (const auto& a : alerts) out.append(a.title);
    return out;
}

// -- shell (about, update check) --

void PlatformDouble::about(const QString& title, const QString& text, QWidget*) { abouts.append({title, text}); }

// -- results window (message view, attachments) --

bool PlatformDouble::openWithDefaultApplication(const QString& path)
{
    launchedFiles.append(path);
    return launchSucceeds;
}

// -- exports (save-panel types, mail composition) --
void PlatformDouble::composeMail(const QString& to, const QString& sender, const QString& subject,
                                 const QString& body)
{
    composedMails.append({to, sender, subject, body});
}

// -- printing --

#include <QDir>
#include <QPrinter>

bool PlatformDouble::printPanel(QPrinter& printer, QWidget*)
{
    ++printPanels;
    const bool accepted = printAnswers.isEmpty() ? true : printAnswers.dequeue();
    if (accepted) {
        // With printToFile empty the file name is cleared and the format left alone, so
        // printJobStarting picks a job file instead.
        printer.setOutputFileName(printToFile);
        if (!printToFile.isEmpty()) printer.setOutputFormat(QPrinter::PdfFormat);
    }
    return accepted;
}

void PlatformDouble::printJobStarting(QPrinter& printer)
{
    // A job bound for printToFile is listed under that path and keeps it.
    if (!printToFile.isEmpty() && printer.outputFileName() == printToFile) {
        printJobs.append(printToFile);
        return;
    }
    const QString folder = printFolder.isEmpty() ? QDir::tempPath() : printFolder;
    // Numbered by the jobs so far, printToFile ones included: with two already listed, the next is
    // job3.pdf.
    const QString path = QStringLiteral("%1/job%2.pdf").arg(folder).arg(printJobs.size() + 1);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printJobs.append(path);
}
