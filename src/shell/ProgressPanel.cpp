#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QMetaObject>

namespace {
// The count and the text line keep one size whatever they show: a label whose size is fixed changes its
// text without a new layout of the panel, which an archive run would otherwise ask for on every update.
void fixLineSizes(Ui::ProgressPanel& ui)
{
    QLabel* const count = ui.progressTextField;
    QLabel* const line = ui.parseFileTextField;
    const QFontMetrics metrics = line->fontMetrics();
    count->setFixedSize(metrics.horizontalAdvance(QStringLiteral("00000000000")), metrics.height());
    line->setFixedSize(metrics.averageCharWidth() * 64, metrics.height());
}
}  // namespace

namespace {
// Swallows Escape and closing while a pass of an archive run has its worker: a hidden panel would hand the
// main window back while the run still writes. The end of the run closes the panel once the worker is done.
class RunPanelKeeper : public QObject {
public:
    RunPanelKeeper(VelloranController& c, QObject* parent) : QObject(parent), c_(c)
    {
        setObjectName(QStringLiteral("runPanelKeeper"));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!c_.activeWorker) return false;
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    }

private:
    VelloranController& c_;
};
}  // namespace

void VelloranController::keepProgressPanelWhileArchiving()
{
    const QString name = QStringLiteral("runPanelKeeper");
    if (ProgressPanel->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    ProgressPanel->installEventFilter(new RunPanelKeeper(*this, ProgressPanel));
}

void VelloranController::placeProgressPanel()
{
    fixLineSizes(*progressUi);
    // Over the main window while it shows, else in the middle of the screen (an unattended run has no window).
    // Placed anew each time: the main window may have moved since the last time.
    QScreen* screen = storePanel->isVisible() ? storePanel->screen() : QGuiApplication::primaryScreen();
    const QPoint middle = storePanel->isVisible() ? storePanel->frameGeometry().center()
                          : screen                ? screen->availableGeometry().center()
                                                  : QPoint();
    if (!ProgressPanel->isVisible()) ProgressPanel->adjustSize();
    QRect frame = ProgressPanel->frameGeometry();
    frame.moveCenter(middle);
    ProgressPanel->move(frame.topLeft());
}

void VelloranController::doProgressPanel(const QString& title)
{
    ProgressPanel->setWindowTitle(title);
    placeProgressPanel();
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

void VelloranController::doProgressLine(const QString& text)
{
    QMetaObject::invokeMethod(this, [this, text] { progressUi->parseFileTextField->setText(text); },
                              Qt::QueuedConnection);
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
