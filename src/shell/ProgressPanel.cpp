#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>

void VelloranController::doProgressPanel(const QString& title)
{
    ProgressPanel->setWindowTitle(title);
    progressUi->indicator->setRange(0, 0);  // busy: it animates by itself while shown
    ProgressPanel->show();
    ProgressPanel->raise();
    ProgressPanel->activateWindow();
    // Most callers work on the main thread until they are done: let the panel appear before they start.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void VelloranController::doProgressCount(int count, int step)
{
    if (step == 0 || count % step != 0) return;
    QMetaObject::invokeMethod(this, [this, count] { showProgressCount(count); }, Qt::QueuedConnection);
}

void VelloranController::doProgressCount(int count, int step, const QString& date, const QString& subject)
{
    if (step == 0 || count % step != 0) return;
    // The worker's own texts travel as copies. While an update waits for the main thread, newer ones only
    // replace its values: the panel shows the newest, and a fast run does not flood the event queue.
    {
        std::lock_guard<std::mutex> hold(progressUpdate.lock);
        progressUpdate.count = count;
        progressUpdate.date = date;
        progressUpdate.subject = subject;
        if (progressUpdate.queued) return;
        progressUpdate.queued = true;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            int newest = 0;
            {
                std::lock_guard<std::mutex> hold(progressUpdate.lock);
                progressUpdate.queued = false;
                newest = progressUpdate.count;
                dateString = std::move(progressUpdate.date);
                subjectString = std::move(progressUpdate.subject);
            }
            showProgressCount(newest);
        },
        Qt::QueuedConnection);
}

void VelloranController::showProgressCount(int count)
{
    progressUi->parseFileTextField->setText(dateString + QStringLiteral(": ") + subjectString);
    progressUi->progressTextField->setText(QString::number(count));
    // The two fields schedule their own repaint: one paint serves all the updates of a display cycle, so
    // an archive run that queues thousands of them a second keeps the main thread idle.
}

void VelloranController::closeProgressPanel()
{
    progressUi->progressTextField->hide();
    ProgressPanel->close();
}

void VelloranController::postNotification(const QString& title, const QString& text)
{
    platform().notify(title, text);
}
