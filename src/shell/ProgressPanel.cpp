#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <utility>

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
void stopDrawingDuringStatements(Database& db)
{
    if (db.isOpen()) sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
}

// A window the window manager minimized with the panel (or the panel alone) comes back when the work ends.
void unminimize(QWidget* window)
{
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

// Swallows Escape and closing while work goes on behind the panel: an archive run's worker, or main-thread
// work that lets the panel draw. A hidden panel would hand the windows back while that work still runs; it
// ends by closing the panel itself. A panel left showing after its work can still be closed. Minimizing is no
// close: the window manager hides a minimized panel, and the work goes on drawing it.
class RunPanelKeeper : public QObject {
public:
    RunPanelKeeper(VelloranController& c, QObject* parent) : QObject(parent), c_(c)
    {
        setObjectName(QStringLiteral("runPanelKeeper"));
        nameWhenMinimized();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowTitleChange) nameWhenMinimized();
        // A closed panel is not visible any more; a minimized one still is.
        if (event->type() == QEvent::Hide && !c_.ProgressPanel->isVisible()) workEnded();
        if (!c_.activeWorker && !c_.progressPumping) return false;
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    }

private:
    // A minimized window is named to assistive tools by its icon text, not its title: both name the work.
    void nameWhenMinimized() { c_.ProgressPanel->setWindowIconText(c_.ProgressPanel->windowTitle()); }
    void workEnded()
    {
        c_.progressWork = false;
        stopDrawingDuringStatements(c_.archiveDb);
        // An unattended run shows no main window, and never brings one forward.
        if (c_.storePanel->isVisible()) unminimize(c_.storePanel);
    }
    VelloranController& c_;
};

// SQLite calls this every thousand steps of a statement: a long one (an index, a large delete, a report) lets
// the panel draw too. Only the main thread's statements do; the archive worker's pass by. While it draws, the
// statement is still running: nothing may use its connection then (SQLite allows nothing there), so the
// connection refuses every use until the statement goes on.
int drawDuringStatement(void* controller)
{
    auto* c = static_cast<VelloranController*>(controller);
    if (QThread::currentThread() != c->thread()) return 0;
    const bool held = c->archiveDb.held();
    c->archiveDb.setHeld(true);
    c->keepProgressPanelDrawn();
    c->archiveDb.setHeld(held);
    return 0;
}

// A new window is drawn once the display has mapped it: wait for that a little, so that the panel is on
// screen before the work holds the main thread.
void drawProgressPanelNow(VelloranController& c)
{
    c.progressPumping = true;
    QCoreApplication::processEvents();
    QDeadlineTimer deadline(500);
    for (QWindow* window = c.ProgressPanel->windowHandle(); window && !window->isExposed() && !deadline.hasExpired();) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    c.progressPumping = false;
    c.ProgressPanel->repaint();
    c.progressDrawn.start();
}

constexpr int kStepsBetweenDraws = 1000;
}  // namespace

void VelloranController::keepProgressPanelWhileArchiving()
{
    const QString name = QStringLiteral("runPanelKeeper");
    if (ProgressPanel->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    ProgressPanel->installEventFilter(new RunPanelKeeper(*this, ProgressPanel));
}

namespace {
// The window manager cuts a title that does not fit the panel's title bar, which also holds the window's icon
// and buttons and is often drawn in bold: the panel is made wide enough for its title whole.
void fitTitle(QDialog* panel)
{
    QFont bold = panel->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    panel->setMinimumWidth(metrics.horizontalAdvance(panel->windowTitle()) + 8 * metrics.height());
}
}  // namespace

void VelloranController::placeProgressPanel()
{
    fixLineSizes(*progressUi);
    fitTitle(ProgressPanel);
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
    keepProgressPanelWhileArchiving();
    if (!ProgressPanel->isVisible()) {
        // Most callers work on the main thread until they are done: while the panel shows, nothing behind it
        // may act, and its Cancel is theirs. An unattended run shows no other window, and a modal one would be
        // given the keyboard.
        ProgressPanel->setWindowModality(unattended() ? Qt::NonModal : Qt::ApplicationModal);
        progressCancel = false;
        unminimize(ProgressPanel);  // closed while minimized: it comes back as a panel
    }
    progressWork = true;
    ProgressPanel->show();
    // An unattended run's panel is raised over no window and never takes the keyboard from whoever is typing in
    // another one.
    if (!unattended()) {
        ProgressPanel->raise();
        ProgressPanel->activateWindow();
    }
    drawDuringStatements();
    drawProgressPanelNow(*this);
}

void VelloranController::drawDuringStatements()
{
    if (progressWork && ProgressPanel->isVisible() && archiveDb.isOpen() && !archiveRunGoing())
        sqlite3_progress_handler(archiveDb.handle(), kStepsBetweenDraws, drawDuringStatement, this);
}

void VelloranController::progressStep(const QString& title, const std::function<void()>& step)
{
    if (!progressWork || !ProgressPanel->isVisible()) {
        doProgressPanel(title);
        step();
        closeProgressPanel();
        return;
    }
    const QString outer = ProgressPanel->windowTitle();
    ProgressPanel->setWindowTitle(title);
    fitTitle(ProgressPanel);
    step();
    ProgressPanel->setWindowTitle(outer);
    fitTitle(ProgressPanel);
}

void VelloranController::runBesideThePanel(const std::function<void()>& work, const std::function<void()>& showProgress)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setInterval(progressDrawIntervalMs);
    connect(&tick, &QTimer::timeout, this, [&] { showProgress(); });
    // The panel stays up as it does while main-thread work lets it draw.
    const bool pumping = std::exchange(progressPumping, true);
    thread->start();
    tick.start();
    loop.exec();
    // Leaving the program ends every event loop: the work is still waited for.
    thread->wait();
    tick.stop();
    progressPumping = pumping;
    showProgress();
}

void VelloranController::keepProgressPanelDrawn()
{
    if (progressPumping || !ProgressPanel->isVisible()) return;
    if (progressDrawn.isValid() && progressDrawn.elapsed() < progressDrawIntervalMs) return;
    // Input reaches only the panel (it is application-modal), where only Cancel acts (RunPanelKeeper).
    progressPumping = true;
    QCoreApplication::processEvents();
    progressPumping = false;
    progressDrawn.start();
}

void VelloranController::cancelProgress()
{
    // The archive run has its own flag; the main thread's work must not leave that one set behind.
    if (archiveRunGoing()) cancelParse();
    else progressCancel = true;
}

void VelloranController::doProgressCount(int count, int step)
{
    if (QThread::currentThread() != thread()) {
        if (step == 0 || count % step != 0) return;
        QMetaObject::invokeMethod(this, [this, count] { showProgressCount(count); }, Qt::QueuedConnection);
        return;
    }
    // The caller holds the main thread: a queued update would show only after it is done.
    if (step != 0 && count % step == 0) showProgressCount(count);
    keepProgressPanelDrawn();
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
    // What was asked while the work held the main thread (a quit pressed during its last step) is answered as
    // during the work, not after it.
    if (progressWork && ProgressPanel->isVisible() && !progressPumping) {
        progressPumping = true;
        QCoreApplication::processEvents();
        progressPumping = false;
    }
    progressUi->progressTextField->hide();
    // Shown again only by work whose Cancel acts.
    progressUi->parseCancelButton->hide();
    ProgressPanel->close();
}

void VelloranController::postNotification(const QString& title, const QString& text)
{
    platform().notify(title, text);
}
