// Quitting while long work goes behind the progress panel: every way of asking gets the same answer, the busy
// alert, and the work goes on to its end. An archive run goes on while the alert waits: the alert goes as the
// run ends.
#include "MaintenanceFixture.h"

#include "../archiving/AtFirstCount.h"
#include "MainLoopWatch.h"
#include "ui_ProgressPanel.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

namespace {

class QuitDuringWork : public MaintenanceTest {
protected:
    // Each way of asking to quit, once the panel shows the given title; each one's alerts are kept.
    void quitWhilePanelShows(const QString& title)
    {
        ticks.onTick = [this, title](int) {
            if (asked || !c().ProgressPanel->isActiveWindow() || c().ProgressPanel->windowTitle() != title) return;
            asked = true;
            const auto alertsOf = [this](const char* way, const std::function<void()>& ask) {
                const qsizetype before = platform.alerts.size();
                ask();
                QStringList texts;
                for (qsizetype i = before; i < platform.alerts.size(); ++i) texts << platform.alerts[i].text;
                answers.append({way, texts});
            };
            alertsOf("the menu", [this] { c().storeUi->quitVelloran->trigger(); });
            // The keys go where the keyboard is: the panel, which holds it while the work goes.
            alertsOf("the keys", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier); });
            alertsOf("the window's close button", [this] { c().storePanel->windowHandle()->close(); });
            if (!queuedByTheWork) pressQuitLater(c().ProgressPanel);
        };
    }
    // A press that waits in the event queue while the main thread works.
    static void pressQuitLater(QWidget* panel)
    {
        QCoreApplication::postEvent(panel, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier));
    }
    // The press comes as the work does its last step (the delete of the last message), with no draw after it.
    void pressQuitAtTheLastDelete(qint64 lastId)
    {
        queuedByTheWork = true;
        const auto press = [](sqlite3_context* context, int, sqlite3_value**) {
            pressQuitLater(static_cast<QWidget*>(sqlite3_user_data(context)));
        };
        ASSERT_EQ(sqlite3_create_function(c().archiveDb.handle(), "press_quit", 0, SQLITE_UTF8, c().ProgressPanel,
                                          press, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(c().archiveDb.exec(QStringLiteral("CREATE TEMP TRIGGER last_delete AFTER DELETE ON email WHEN "
                                                    "old.id=%1 BEGIN SELECT press_quit(); END")
                                         .arg(lastId)),
                  SQLITE_OK);
        c().progressDrawIntervalMs = 1000000;
    }
    // After the command's question: one busy alert for each way of asking, and the work went on to its end.
    void expectBusyAnswers(const QString& title)
    {
        ASSERT_TRUE(asked);
        const QString busy = QStringLiteral("Velloran is still busy (%1). Try again once that has ended.").arg(title);
        for (const auto& [way, texts] : answers) EXPECT_EQ(texts, QStringList{busy}) << way.toStdString();
        QStringList all;
        for (qsizetype i = 1; i < platform.alerts.size(); ++i) all << platform.alerts[i].text;
        EXPECT_EQ(all, QStringList({busy, busy, busy, busy})) << "with the queued press";
        EXPECT_FALSE(c().isTerminated());
        EXPECT_TRUE(c().archiveDb.isOpen());
        EXPECT_TRUE(c().storePanel->isVisible());
        EXPECT_FALSE(c().ProgressPanel->isVisible());
        // Each alert waited for its answer: the work waited with it.
        EXPECT_TRUE(platform.withdrawnAlerts.isEmpty());
    }

    MainLoopTicks ticks;
    bool asked = false;
    bool queuedByTheWork = false;
    QList<QPair<QString, QStringList>> answers;
};

TEST_F(QuitDuringWork, QuitDuringADeleteGetsTheBusyAlertAndTheDeleteEnds)
{
    ASSERT_EQ(c().archiveDb.exec("BEGIN"), SQLITE_OK);
    std::vector<qint64> ids;
    for (int i = 0; i < 600; ++i) ids.push_back(addMessage("2024-01-01 10:00:00"));
    ASSERT_EQ(c().archiveDb.exec("COMMIT"), SQLITE_OK);
    list(ids);
    c().storePanel->show();
    pressQuitAtTheLastDelete(ids.back());
    quitWhilePanelShows("Deleting from database...");

    c().deleteAll();

    expectBusyAnswers("Deleting from database...");
    EXPECT_EQ(count("SELECT count(*) FROM email"), 0);
}

TEST_F(QuitDuringWork, QuitDuringCompactionGetsTheBusyAlertAndTheArchiveIsCompacted)
{
    addMessage("2024-01-01 10:00:00");
    c().storePanel->show();
    quitWhilePanelShows("Compacting database...");

    c().compactDB();

    expectBusyAnswers("Compacting database...");
    EXPECT_EQ(column("PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(count("SELECT count(*) FROM email"), 1);
}

TEST_F(QuitDuringWork, TheBusyAlertOfAQuitDuringAnArchiveRunClosesAsTheRunEnds)
{
    constexpr int kMessages = 200;
    QByteArray mbox;
    for (int n = 1; n <= kMessages; ++n)
        mbox += "From sender@example.com Mon Jul  1 10:00:00 2024\nFrom: sender@example.com\nSubject: Message " +
                QByteArray::number(n) + "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\nMessage-ID: <" +
                QByteArray::number(n) + "@example.com>\n\nBody " + QByteArray::number(n) + ".\n\n";
    platform.openAnswers.enqueue({home.write("run.mbox", mbox)});
    c().storePanel->show();
    c().openMbox();
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    QStringList closedWhenTheEndWasTold;
    bool endTold = false;
    platform.whileAsking = [&](const RecordedAlert& a) {
        // The user leaves the busy alert up while the run goes on to its end.
        if (a.title == "Archiving" && finished.isEmpty()) {
            QSignalSpy end(&c(), &VelloranController::runFinished);
            EXPECT_TRUE(end.wait(kHangGuardMs));
        }
        if (a.text.startsWith("Done Archiving Email")) {
            endTold = true;
            closedWhenTheEndWasTold = platform.withdrawnAlerts;
        }
    };
    AtFirstCount quit(c(), [this] { c().storeUi->quitVelloran->trigger(); });
    c().parseEmail();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(kHangGuardMs));
    platform.whileAsking = nullptr;

    ASSERT_TRUE(quit.ran);
    ASSERT_TRUE(endTold);
    EXPECT_EQ(platform.alertTitles(), QStringList({"Archiving", "Archive Log"}));
    EXPECT_EQ(closedWhenTheEndWasTold, QStringList{"Archiving"});
    EXPECT_EQ(platform.withdrawnAlerts, QStringList{"Archiving"});
    // The quit was refused: the run stored everything and the program goes on.
    EXPECT_FALSE(c().isTerminated());
    EXPECT_EQ(count("SELECT count(*) FROM email"), kMessages);
}

}  // namespace
