#include "ArchiveFixture.h"
#include "HangGuard.h"
#include "PaintedProgress.h"
#include "PlatformDouble.h"
#include "TestHome.h"
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QThread>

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
        return worker->wait(10000);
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
