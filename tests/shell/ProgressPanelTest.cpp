#include "ArchiveFixture.h"
#include "HangGuard.h"
#include "MainLoopWatch.h"
#include "PaintedProgress.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "platform/LinuxPlatform.h"
#include "shell/VelloranController.h"

#include "browse/SearchWindows.h"
#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// Runs each queued call to the controller itself and notes what the panel shows right after it.
class ShownUpdates : public QObject {
public:
    explicit ShownUpdates(VelloranController& c) : c_(c) { c_.installEventFilter(this); }
    ~ShownUpdates() override { c_.removeEventFilter(this); }

    QStringList counts;
    QStringList lines;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &c_ || event->type() != QEvent::MetaCall) return false;
        watched->event(event);
        counts << c_.progressUi->progressTextField->text();
        lines << c_.progressUi->parseFileTextField->text();
        return true;
    }

private:
    VelloranController& c_;
};

class Progress : public ::testing::Test {
protected:
    TestHome home;
    PlatformDouble platform;
    VelloranController controller{platform, {"/usr/bin/velloran"}};
};

}  // namespace

TEST_F(Progress, CountIsShownAtOnceOnlyAtMultiplesOfTheStep)
{
    struct Case {
        const char* name;
        int from, to, step;
        QStringList shown;
    };
    const Case cases[] = {
        {"1 to 25 by 10", 1, 25, 10, {"10", "20"}},
        {"0 with any step", 0, 0, 7, {"0"}},
        {"negative counts truncate toward zero", -25, -15, 10, {"-20"}},
        {"a step of 0 shows nothing and does not crash", 1, 3, 0, {}},
    };
    QLabel* count = controller.progressUi->progressTextField;
    for (const auto& c : cases) {
        // Work on the main thread holds the event loop: each count is there as soon as it is given.
        count->setText("none");
        QStringList shown;
        for (int n = c.from; n <= c.to; ++n) {
            controller.doProgressCount(n, c.step);
            if (count->text() != (shown.isEmpty() ? "none" : shown.last())) shown << count->text();
        }
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST_F(Progress, LineShowsTheDateAndSubjectOfTheCount)
{
    QLabel* line = controller.progressUi->parseFileTextField;
    controller.dateString = "2024-01-03 10:15:00";
    controller.subjectString = "<b>Re: \"hi\"</b>";
    controller.doProgressCount(20, 10);
    EXPECT_EQ(line->text(), "2024-01-03 10:15:00: <b>Re: \"hi\"</b>");
    EXPECT_EQ(line->textFormat(), Qt::PlainText);

    controller.dateString.clear();
    controller.subjectString.clear();
    controller.doProgressCount(30, 10);
    EXPECT_EQ(line->text(), ": ");
}

TEST_F(Progress, WorkOnTheMainThreadPaintsEachCountAndOnlyCancelActs)
{
    controller.storePanel->show();
    controller.progressUi->progressTextField->setText("0");
    controller.progressUi->progressTextField->show();
    controller.progressUi->parseCancelButton->show();
    bool keptShowing = false;
    PaintedProgress painted(controller, [&](const QString& count) {
        if (count != "20") return;
        // A person at the panel while the work runs: Escape and the close button leave it showing, Cancel acts.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(controller.ProgressPanel, &escape);
        controller.ProgressPanel->close();
        keptShowing = controller.ProgressPanel->isVisible();
        controller.progressUi->parseCancelButton->click();
    });

    controller.doProgressPanel("Add tags to email...");
    EXPECT_EQ(painted.counts, QStringList({"0"}));  // drawn as it opens, before the work starts
    // Nothing behind the panel takes input while it shows.
    EXPECT_EQ(QApplication::activeModalWidget(), controller.ProgressPanel);
    int stoppedAt = 0;
    for (int n = 1; n <= 50 && !controller.progressCancelled(); ++n) {
        controller.doProgressCount(n, 10);
        stoppedAt = n;
    }
    EXPECT_EQ(painted.counts, QStringList({"0", "10", "20"}));
    EXPECT_EQ(stoppedAt, 20);
    EXPECT_TRUE(keptShowing);
    EXPECT_EQ(controller.parseCancelled, 0);  // no archive run to cancel

    controller.closeProgressPanel();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(controller.progressUi->parseCancelButton->isHidden());  // shown again by whoever needs it
    controller.doProgressPanel("Exporting...");
    EXPECT_FALSE(controller.progressCancelled());
    controller.closeProgressPanel();
}

TEST_F(Progress, WorkerUpdatesShowTheNewestOnTheMainThread)
{
    ShownUpdates updates(controller);
    const auto send = [this](int from, int to) {
        std::unique_ptr<QThread> worker(QThread::create([this, from, to] {
            for (int n = from; n <= to; ++n)
                controller.doProgressCount(n, 2, QStringLiteral("d%1").arg(n), QStringLiteral("s%1").arg(n));
        }));
        worker->start();
        return worker->wait(kHangGuardMs);
    };
    // While the main thread is busy, later updates replace the waiting one instead of queueing behind it.
    ASSERT_TRUE(send(1, 7));
    EXPECT_TRUE(updates.counts.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.counts, QStringList({"6"}));
    EXPECT_EQ(updates.lines, QStringList({"d6: s6"}));
    // Once shown, the next update is queued again.
    ASSERT_TRUE(send(8, 8));
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.counts, QStringList({"6", "8"}));
    EXPECT_EQ(controller.dateString, "d8");
    EXPECT_EQ(controller.subjectString, "s8");
}

TEST_F(Progress, PanelShowsWithItsTitleAndLeavesTheCallersControls)
{
    controller.storePanel->show();
    controller.progressUi->progressTextField->setText("0");
    controller.progressUi->progressTextField->show();
    controller.progressUi->parseCancelButton->hide();
    controller.progressUi->indicator->setRange(0, 100);
    controller.doProgressPanel("Exporting...");
    EXPECT_TRUE(controller.ProgressPanel->isVisible());
    EXPECT_EQ(controller.ProgressPanel->windowTitle(), "Exporting...");
    EXPECT_EQ(controller.progressUi->indicator->maximum(), 0);  // busy
    EXPECT_TRUE(controller.progressUi->progressTextField->isVisible());
    EXPECT_FALSE(controller.progressUi->parseCancelButton->isVisible());
    EXPECT_EQ(controller.progressUi->progressTextField->text(), "0");

    controller.closeProgressPanel();
    EXPECT_FALSE(controller.ProgressPanel->isVisible());
    EXPECT_TRUE(controller.progressUi->progressTextField->isHidden());

    controller.doProgressCount(40, 10);  // after closing only the fields of the closed panel change
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.ProgressPanel->isVisible());
    EXPECT_EQ(controller.progressUi->progressTextField->text(), "40");
}

TEST_F(Progress, AMinimizedPanelIsStillNamedByItsTitle)
{
    const auto accessibleName = [&] {
        QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(controller.ProgressPanel);
        return panel ? panel->text(QAccessible::Name) : QString("no interface");
    };
    controller.storePanel->show();
    controller.doProgressPanel("Compacting database...");
    EXPECT_EQ(accessibleName(), "Compacting database...");
    // The window manager minimizes it: a screen reader still hears what runs, also as the title changes.
    controller.ProgressPanel->setWindowState(controller.ProgressPanel->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(controller.ProgressPanel->isMinimized());
    EXPECT_EQ(accessibleName(), "Compacting database...");
    QString inner;
    controller.progressStep("Indexing Date field...", [&] { inner = accessibleName(); });
    EXPECT_EQ(inner, "Indexing Date field...");
    EXPECT_EQ(accessibleName(), "Compacting database...");
    controller.closeProgressPanel();
    controller.doProgressPanel("Exporting...");
    EXPECT_EQ(accessibleName(), "Exporting...");
    controller.closeProgressPanel();
}

TEST_F(Progress, PanelIsCentredOverTheMainWindowOrTheScreen)
{
    // Each panel's middle against the middle it should have, within a few pixels of frame.
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 8; };

    // No window shown (an unattended run): the middle of the screen.
    ASSERT_FALSE(controller.storePanel->isVisible());
    controller.doProgressPanel("Looking for email files...");
    const QPoint screenMiddle = controller.ProgressPanel->screen()->availableGeometry().center();
    EXPECT_TRUE(near(controller.ProgressPanel->frameGeometry().center(), screenMiddle))
        << controller.ProgressPanel->frameGeometry().center().x() << ","
        << controller.ProgressPanel->frameGeometry().center().y();
    controller.closeProgressPanel();

    // Over the main window, wherever it has been moved since the panel was last shown.
    controller.storePanel->setGeometry(40, 60, 500, 400);
    controller.storePanel->show();
    for (const QPoint at : {QPoint(40, 60), QPoint(260, 150)}) {
        controller.storePanel->move(at);
        controller.doProgressPanel("Exporting...");
        EXPECT_TRUE(near(controller.ProgressPanel->frameGeometry().center(),
                         controller.storePanel->frameGeometry().center()))
            << at.x() << "," << at.y();
        controller.closeProgressPanel();
    }
}

namespace {
class ArchiveRunTexts : public ArchiveFixture {};
}  // namespace

TEST_F(ArchiveRunTexts, TheWindowSaysDoneOnlyOnceTheRunIsDoneAndThePanelNamesTheStep)
{
    const QString archive = home.file("archive.db");
    // What the window says before: the end of an earlier run.
    c().storePanel->setWindowTitle("done storing email in " + archive);
    QByteArray mbox;
    for (int i = 1; i <= 3; ++i)
        mbox += "From a@example.com Mon Jan  1 10:00:00 2024\nFrom: a@example.com\nTo: b@example.com\nSubject: S" +
                QByteArray::number(i) + "\nDate: Mon, 1 Jan 2024 10:0" + QByteArray::number(i) +
                ":00 +0000\n\nBody\n\n";
    platform.openAnswers.enqueue({home.write("in.mbox", mbox)});
    c().openMbox();
    QSignalSpy finished(&c(), &VelloranController::runFinished);

    c().parseEmail();

    // The worker has started; nothing it sends has been shown yet.
    EXPECT_EQ(c().storePanel->windowTitle(), "storing email in database...");
    EXPECT_EQ(c().ProgressPanel->windowTitle(), "Archiving...");
    EXPECT_EQ(c().progressUi->parseFileTextField->text(), "Looking for email files...");
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    EXPECT_EQ(c().storePanel->windowTitle(), "done storing email in " + archive);
    EXPECT_EQ(c().resultIds.size(), 3);
}

namespace {

// Long work on an archive of a few thousand messages: enough rows that each statement over them takes the engine
// many steps, so that a main loop that keeps answering turns many times while one runs.
class LongWork : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        if (HasFatalFailure()) return;
        c().progressDrawIntervalMs = 0;
        c().storePanel->show();
    }
    // n messages from 50 senders to 30 recipients; every tenth repeats the one before (a duplicate).
    void fill(int n)
    {
        ASSERT_EQ(c().archiveDb.exec(QStringLiteral(
                      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<%1) "
                      "INSERT INTO email (id,from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                      "SELECT i,'sender' || (j % 50) || '@example.org','reader' || (j % 30) || '@example.org',"
                      "'Subject ' || j,printf('20%02d-%02d-%02d 10:00:%02d',10 + j % 14,1 + j % 12,1 + j % 28,"
                      "j % 60),'INBOX' || (j % 7),'','Body of message ' || j FROM "
                      "(SELECT i, CASE WHEN i % 10 = 0 THEN i - 1 ELSE i END AS j FROM k)")
                      .arg(n)),
                  SQLITE_OK)
            << c().archiveDb.errorText().toStdString();
    }
    // A statement that runs until interrupted (or for a long while): the work behind the panel.
    int runLongStatement()
    {
        return c().archiveDb.exec(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k "
                                                 "WHERE i<10000000) SELECT count(*) FROM k"));
    }
};

// The window's commands as a person or an assistive tool sends them: every enabled item of the menu bar, every
// other page of the settings toolbar and every enabled push button of every window (a disabled control sends
// nothing, however it is asked). The buttons that only close their own window, and the panel's own Cancel,
// are no commands; nor is Refresh on the Sources page, which nothing is wired to.
struct Command {
    QString name;
    std::function<void()> send;
};
std::vector<Command> windowCommands(VelloranController& c)
{
    std::vector<Command> out;
    std::function<void(QMenu*)> items = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (a->menu()) items(a->menu());
            else if (a->isEnabled()) out.push_back({QStringLiteral("menu item ") + a->text(), [a] { a->trigger(); }});
        }
    };
    for (QAction* top : c.storeUi->menubar->actions())
        if (top->menu()) items(top->menu());
    for (QAction* page : c.settingsToolbar->actions())
        if (!page->isChecked())
            out.push_back({QStringLiteral("settings page ") + page->text(), [page] { page->trigger(); }});
    const QStringList closers = {"parseCancelButton",       "cancelStatsButton", "closeAddressesButton",
                                 "dupsCancelButton",        "cancelPrefsButton", "cancelTagRulesSheetButton"};
    QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : c.storePanel->findChildren<QWidget*>())
        if (w->isWindow() && !windows.contains(w)) windows << w;
    for (QWidget* window : windows) {
        if (window == c.ProgressPanel || qobject_cast<QFontDialog*>(window) || qobject_cast<QMessageBox*>(window))
            continue;
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (closers.contains(b->objectName()) || b->window() != window || !b->isEnabled()) continue;
            if (b->objectName().isEmpty() || b->objectName().startsWith("qt_")) continue;  // Qt's own dialogs
            out.push_back({QStringLiteral("button ") + b->objectName(), [b] { b->click(); }});
        }
    }
    return out;
}

}  // namespace

TEST_F(LongWork, EveryCommandIsRefusedWhileWorkRunsBehindThePanelHoweverItIsSent)
{
    fill(200);
    // A list with a message selected, and the Settings open: their commands are live.
    c().storeUi->browseButton->click();
    c().storeUi->storeTableView->selectRow(0);
    c().doPrefPanel(0);
    ASSERT_TRUE(c().settingsPanel->isVisible());
    platform.alerts.clear();
    const QString path = c().settingsUi->dbPath->text();
    const std::vector<int> listed = [&] {
        std::vector<int> ids;
        for (const Emailrow& r : c().resultRows) ids.push_back(r.emailID);
        return ids;
    }();
    const std::vector<Command> commands = windowCommands(c());
    ASSERT_GT(commands.size(), 60u);
    // Answers that would let a command through reach something: a file to open, a path to save to.
    for (int i = 0; i < 200; ++i) {
        platform.openAnswers.enqueue({home.file("other.db")});
        platform.saveAnswers.enqueue(home.file("saved.txt"));
    }
    QStringList notRefused;
    bool working = false;
    bool sent = false;
    MainLoopTicks loop;
    loop.onTick = [&](int) {
        if (!working || sent) return;
        sent = true;
        // Inside the work: its statement has let the main loop run from the engine's progress callback.
        for (const Command& k : commands) {
            platform.alerts.clear();
            k.send();
            if (platform.alerts.size() != 1 || platform.alerts[0].title != "Busy") notRefused << k.name;
        }
        sqlite3_interrupt(c().archiveDb.handle());
    };

    c().doProgressPanel("Exporting...");
    working = true;
    const int rc = runLongStatement();
    c().closeProgressPanel();

    EXPECT_TRUE(sent);
    EXPECT_EQ(rc, SQLITE_INTERRUPT);
    EXPECT_TRUE(notRefused.isEmpty()) << notRefused.join("\n").toStdString();
    EXPECT_TRUE(platform.openPanels.isEmpty());
    EXPECT_TRUE(platform.savePanels.isEmpty());
    EXPECT_EQ(c().settingsUi->dbPath->text(), path);
    for (QWidget* w : std::initializer_list<QWidget*>{c().statsPanel, c().dupsPanel, c().tagPanel, c().SQLPanel})
        EXPECT_FALSE(w && w->isVisible()) << w->objectName().toStdString();
    std::vector<int> listedAfter;
    for (const Emailrow& r : c().resultRows) listedAfter.push_back(r.emailID);
    EXPECT_EQ(listedAfter, listed);
    EXPECT_EQ(integrityCheck(c().archiveDb), "ok");

    // Once the work has ended, a command runs again.
    platform.alerts.clear();
    c().storeUi->browseButton->click();
    EXPECT_FALSE(platform.alertTitles().contains("Busy"));
    EXPECT_FALSE(c().resultRows.empty());
}

TEST_F(LongWork, NothingTouchesTheConnectionWhileItsStatementLetsTheWindowDraw)
{
    fill(20);
    int inner = -1;
    QString innerError;
    bool working = false;
    MainLoopTicks loop;
    loop.onTick = [&](int) {
        if (!working || inner != -1) return;
        inner = c().archiveDb.exec("SELECT count(*) FROM email");
        innerError = c().archiveDb.errorText();
        sqlite3_interrupt(c().archiveDb.handle());
    };
    c().doProgressPanel("Deleting from database...");
    working = true;  // from here on, the main loop turns only inside the statement
    const int outer = runLongStatement();
    c().closeProgressPanel();

    EXPECT_EQ(outer, SQLITE_INTERRUPT);
    EXPECT_EQ(inner, SQLITE_MISUSE);
    EXPECT_EQ(innerError, "the archive is in the middle of another statement");
    // Afterwards the connection serves as before.
    int count = 0;
    EXPECT_EQ(c().archiveDb.exec("SELECT count(*) FROM email",
                                 [&](const Row& r) {
                                     count = QByteArray(r.text(0)).toInt();
                                     return 0;
                                 }),
              SQLITE_OK);
    EXPECT_EQ(count, 20);
}

TEST_F(LongWork, AFileHandedOverDuringTheWorkIsOpenedOnceTheWorkHasEnded)
{
    // Another archive (a new one), handed over by a second start of the program while the work runs.
    const QString other = home.write("other.db", "");
    const QString path = c().settingsUi->dbPath->text();
    bool working = false;
    bool handed = false;
    QString pathDuringWork;
    MainLoopTicks loop;
    loop.onTick = [&](int ticks) {
        if (!working) return;
        if (!handed) {
            handed = true;
            c().handOverRequest(other);
        } else if (ticks > 40) {
            pathDuringWork = c().settingsUi->dbPath->text();
            sqlite3_interrupt(c().archiveDb.handle());
        }
    };
    c().doProgressPanel("Exporting...");
    working = true;
    EXPECT_EQ(runLongStatement(), SQLITE_INTERRUPT);
    c().closeProgressPanel();
    working = false;

    EXPECT_EQ(pathDuringWork, path);
    EXPECT_TRUE(waitUntil([&] { return c().settingsUi->dbPath->text() == other; }, kHangGuardMs));
}

TEST_F(LongWork, AMinimizedPanelKeepsTheWorkDrawingAndTheWindowComesBackWhenItEnds)
{
    int ticksSinceMinimized = -1;
    bool working = false;
    MainLoopTicks loop;
    loop.onTick = [&](int) {
        if (!working) return;
        if (ticksSinceMinimized < 0) {
            // The window manager minimizes the main window with its modal panel: both are hidden.
            for (QWidget* w : {c().storePanel, static_cast<QWidget*>(c().ProgressPanel)}) {
                w->setWindowState(w->windowState() | Qt::WindowMinimized);
                QHideEvent hidden;
                QCoreApplication::sendEvent(w, &hidden);
            }
            ticksSinceMinimized = 0;
        } else if (ticksSinceMinimized >= 0 && ++ticksSinceMinimized == 20) {
            sqlite3_interrupt(c().archiveDb.handle());
        }
    };
    c().doProgressPanel("Deleting from database...");
    working = true;
    const int rc = runLongStatement();
    // The main loop went on turning after the minimize: it was what stopped the statement.
    EXPECT_EQ(rc, SQLITE_INTERRUPT);
    EXPECT_EQ(ticksSinceMinimized, 20);
    EXPECT_TRUE(c().ProgressPanel->isVisible());

    c().closeProgressPanel();
    EXPECT_FALSE(c().storePanel->windowState() & Qt::WindowMinimized);
    c().doProgressPanel("Exporting...");
    EXPECT_FALSE(c().ProgressPanel->windowState() & Qt::WindowMinimized);
    c().closeProgressPanel();
}

namespace {
// The real platform's failure report, with a stand-in program in place of the mail program.
struct RecordingLinuxPlatform : LinuxPlatform {
    QStringList alerts;
    int alert(const QString& title, const QString&, AlertStyle, const QStringList&, QWidget*, int) override
    {
        alerts.append(title);
        return 0;
    }
};
}  // namespace

TEST(LongWorkReport, AMailProgramThatFailsDuringLongWorkIsReportedOnceTheWorkHasEnded)
{
    TestHome home;
    RecordingLinuxPlatform desktop;
    VelloranController c(desktop, {"velloran"});
    desktop.mailProgram = "/bin/false";
    c.doProgressPanel("Exporting...");
    // Reply was sent just before the work began; its program fails while the work runs.
    desktop.composeMail("a@b", "me@x", "s", "b");
    ASSERT_TRUE(desktop.lastMailProcess);
    QSignalSpy finished(desktop.lastMailProcess.data(), &QProcess::finished);
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(desktop.alerts.isEmpty());

    c.closeProgressPanel();
    EXPECT_TRUE(waitUntil([&] { return !desktop.alerts.isEmpty(); }, kHangGuardMs));
    EXPECT_EQ(desktop.alerts, QStringList{"Mail Failed"});
}

TEST_F(LongWork, ThePanelIsShownFirstAndKeepsMovingWhileEachLongCommandRuns)
{
    fill(3000);
    // The date index is missing: the next open builds it.
    ASSERT_EQ(c().archiveDb.exec("DROP INDEX IF EXISTS dateIndex"), SQLITE_OK);
    c().indexDateState = 1;
    c().settingsUi->indexDateCheck->setChecked(true);
    c().searchUi->stats.limitSenderTextField->setText("10");
    c().searchUi->stats.statsByMailboxCheck->setChecked(true);
    c().deleteDupsMatrix->button(1)->setChecked(true);

    struct Case {
        const char* name;
        const char* heavy;  // words of the command's long statements
        bool emptiesTheList;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"Statistics", "GROUP BY", false, [&] { c().doStatsReport(); }},
        {"Index", "ON email (", false,
         [&] {
             for (const char* index : {"dateIndex", "fromIndex", "toIndex", "subjIndex", "attachNameIndex", "coverindex"})
                 ASSERT_EQ(c().archiveDb.exec(QStringLiteral("DROP INDEX %1").arg(index)), SQLITE_OK);
             c().doIndexes();
         }},
        {"Find Duplicates", "WHERE EXISTS", true, [&] { c().checkDups(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Something is listed: the command that empties the list does so behind its panel.
        c().storeUi->browseButton->click();
        ASSERT_FALSE(c().resultRows.empty());
        QStringList clearedWith;
        const auto reset = QObject::connect(c().storeUi->storeTableView->model(), &QAbstractItemModel::modelReset,
                                            [&] { clearedWith << (c().ProgressPanel->isVisible() ? "panel" : "no panel"); });
        StatementTrace trace([&] { return c().ProgressPanel->isVisible() ? c().ProgressPanel->windowTitle() : "no panel"; });
        c().openDatabase();  // a connection the trace sees
        int ticksInHeavyWork = 0;
        MainLoopTicks loop;
        loop.onTick = [&](int) {
            if (trace.running(k.heavy)) ++ticksInHeavyWork;
        };
        platform.alerts.clear();

        k.run();
        QObject::disconnect(reset);

        const auto heavy = trace.startedWith(k.heavy);
        ASSERT_FALSE(heavy.empty());
        for (const auto& s : heavy) {
            EXPECT_TRUE(s.onMainThread) << s.sql.toStdString();
            EXPECT_NE(s.noted, "no panel") << s.sql.toStdString();
        }
        EXPECT_GT(ticksInHeavyWork, 0);
        // A list the command empties as it begins is emptied behind the panel.
        if (k.emptiesTheList) {
            ASSERT_FALSE(clearedWith.isEmpty());
            EXPECT_EQ(clearedWith.first(), "panel");
        }
        EXPECT_FALSE(c().ProgressPanel->isVisible());
        EXPECT_FALSE(platform.alertTitles().contains("SQL Error")) << platform.alertTitles().join(",").toStdString();
    }
}

TEST_F(Progress, EveryTitleIsShownWhole)
{
    // The title bar holds the window's icon and buttons besides the title, and is often drawn in bold.
    const QStringList titles = {
        "Looking for email files...", "Finding date of last email stored...", "Looking for mailboxes...",
        "Compacting database...", "Indexing Attachment Name field...", "Creating composite index...",
        "Retrieving...", "Getting lists of key words...", "Generating Database Statistics Report...",
        "Add tags to email...", "Exporting...", "Merging...", "Checking for duplicates...",
        "Saving Attachments...", "Deleting from database...",
    };
    controller.storePanel->show();
    for (const QString& title : titles) {
        // As bare as a caller leaves it: no count, no line, no Cancel.
        controller.progressUi->progressTextField->hide();
        controller.progressUi->parseFileTextField->hide();
        controller.progressUi->parseCancelButton->hide();
        controller.doProgressPanel(title);
        QFont bold = controller.ProgressPanel->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        EXPECT_GE(controller.ProgressPanel->width(), metrics.horizontalAdvance(title) + 6 * metrics.height())
            << title.toStdString();
        controller.closeProgressPanel();
    }
}
