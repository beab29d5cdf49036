// While an archive run stores, its progress panel stays up until Cancel, and every command that would open,
// close, switch or write the archive under the worker is refused with an alert. What the run reports is then
// what the archive holds.
#include "shell/VelloranController.h"

#include "ArchiveFixture.h"
#include "AtFirstCount.h"
#include "TestHelpers.h"
#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray mboxMessage(int n)
{
    return "From sender@example.com Mon Jul  1 10:00:00 2024\nFrom: Sender <sender@example.com>\n"
           "To: reader@example.com\nSubject: Message " + QByteArray::number(n) +
           "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\nMessage-ID: <" + QByteArray::number(n) +
           "@example.com>\n\nBody of message " + QByteArray::number(n) + ".\n\n";
}

}  // namespace

class ArchiveRunGuard : public ArchiveFixture {
protected:
    qint64 rowsOf(const char* table)
    {
        Statement s = c().archiveDb.prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
        return s.step() == SQLITE_ROW ? s.columnInt(0) : -1;
    }

    // Each command once: one alert, and nothing else asked of the user or started.
    void expectEveryCommandRefused(const char* when)
    {
        struct Command {
            const char* name;
            void (VelloranController::*run)();
        };
        const Command commands[] = {
            {"Archive", &VelloranController::setStoreDate},
            {"Import MBOX Files", &VelloranController::openMbox},
            {"New archive file", &VelloranController::newDbPath},
            {"Open archive file", &VelloranController::openDbPath},
            {"Save settings", &VelloranController::savePrefButton},
            {"Choose the import folder", &VelloranController::openImportFolderPath},
            {"Schedule", &VelloranController::schedule},
            {"Index", &VelloranController::doIndexes},
            {"Compact", &VelloranController::compactDB},
            {"Merge", &VelloranController::mergeDB},
            {"Delete Selected", &VelloranController::deleteSelected},
            {"Delete All", &VelloranController::deleteAll},
            {"Delete Attachments", &VelloranController::deleteAttachments},
            {"Find Duplicates", &VelloranController::doCheckDups},
            {"Find Duplicates sheet's OK", &VelloranController::checkDups},
            {"Save Settings Copy", &VelloranController::saveSettingsCopy},
            {"Open Saved Settings", &VelloranController::replaceSettingsCopy},
            {"Quit", &VelloranController::quitVelloran},
        };
        const QString path = c().settingsUi->dbPath->text();
        for (const Command& k : commands) {
            platform.alerts.clear();
            const qsizetype openPanels = platform.openPanels.size();
            const qsizetype savePanels = platform.savePanels.size();
            (c().*k.run)();
            ASSERT_EQ(platform.alerts.size(), 1) << when << ": " << k.name;
            EXPECT_EQ(platform.alerts[0].title, "Archiving") << k.name;
            EXPECT_EQ(platform.alerts[0].text,
                      "An archive run is going on. Try again once it has ended, or cancel it on its progress panel.")
                << k.name;
            EXPECT_EQ(platform.openPanels.size(), openPanels) << when << ": " << k.name;
            EXPECT_EQ(platform.savePanels.size(), savePanels) << when << ": " << k.name;
            EXPECT_FALSE(c().storeDatePanel->isVisible()) << when << ": " << k.name;
            EXPECT_EQ(c().settingsUi->dbPath->text(), path) << when << ": " << k.name;
            EXPECT_TRUE(c().ProgressPanel->isVisible()) << when << ": " << k.name;
        }
        platform.alerts.clear();
    }
};

TEST_F(ArchiveRunGuard, WhileARunStoresThePanelStaysAndEveryArchiveCommandIsRefused)
{
    constexpr int kMessages = 20000;
    QByteArray mbox;
    for (int n = 1; n <= kMessages; ++n) mbox += mboxMessage(n);
    const QString mboxPath = home.write("large.mbox", mbox);
    // Answers that would let a command through reach something: a file to open, a path to create.
    for (int i = 0; i < 40; ++i) {
        platform.openAnswers.enqueue({home.file("other.db")});
        platform.saveAnswers.enqueue(home.file("new.db"));
    }
    home.write("other.db", "");

    c().storePanel->show();
    platform.openAnswers.prepend({mboxPath});
    c().openMbox();
    ASSERT_TRUE(c().storeDatePanel->isVisible());
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    ASSERT_TRUE(c().ProgressPanel->isVisible());

    // At its very start, before any message is counted, the run is already going.
    expectEveryCommandRefused("at the start");

    AtFirstCount hold(c(), [&] {
        expectEveryCommandRefused("while storing");
        // Neither Escape nor the window's close button takes the panel away.
        QTest::keyClick(c().ProgressPanel, Qt::Key_Escape);
        EXPECT_TRUE(c().ProgressPanel->isVisible());
        c().ProgressPanel->close();
        EXPECT_TRUE(c().ProgressPanel->isVisible());
        c().progressUi->parseCancelButton->click();
    });
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    ASSERT_TRUE(hold.ran);
    EXPECT_FALSE(c().ProgressPanel->isVisible());

    // The end of the run counts what the archive holds, whole.
    EXPECT_EQ(integrityCheck(c().archiveDb), "ok");
    const qint64 stored = rowsOf("email");
    ASSERT_GT(stored, 0);
    EXPECT_EQ(rowsOf("origemail"), stored);
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].text,
              QStringLiteral("Archiving Cancelled\n\nProcessed: %1\nArchived: %1\nDuplicates: 0\n").arg(stored));
    EXPECT_EQ(c().settingsUi->dbPath->text(), home.file("archive.db"));

    // Once it has ended, the commands work again.
    platform.alerts.clear();
    platform.openAnswers.clear();
    c().setStoreDate();
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_TRUE(c().storeDatePanel->isVisible());
    c().cancelStore();
}

// Import MBOX Files takes its files only by the OK of its sheet: a cancelled sheet leaves the sources and the
// mode as they were, and the next Archive archives what it always did.
TEST_F(ArchiveRunGuard, ACancelledImportOfMboxFilesLeavesTheSourcesAsTheyWere)
{
    const QString mboxPath = home.write("cancelled.mbox", mboxMessage(1));
    c().sourceRows = {AcctsRow{1, "Work"}, AcctsRow{0, "Home"}};
    c().storePanel->show();
    for (const bool byButton : {true, false}) {
        SCOPED_TRACE(byButton ? "Cancel" : "Escape");
        platform.openAnswers.enqueue({mboxPath});
        c().openMbox();
        ASSERT_TRUE(c().storeDatePanel->isVisible());
        if (byButton) c().storeDateUi->cancelStoreButton->click();
        else QTest::keyClick(c().storeDatePanel, Qt::Key_Escape);
        ASSERT_FALSE(c().storeDatePanel->isVisible());
        EXPECT_EQ(c().mboxMode, 0);
        ASSERT_EQ(c().sourceRows.size(), 2u);
        EXPECT_EQ(c().sourceRows[0].acctDesc, "Work");
        EXPECT_EQ(c().sourceRows[1].acctDesc, "Home");

        // The next Archive runs over the selected accounts (none here), not over the mbox file.
        platform.alerts.clear();
        c().setStoreDate();
        ASSERT_TRUE(c().storeDatePanel->isVisible());
        c().selectedAccounts.clear();
        c().sourceRows[0].acctCheck = 0;
        c().parseEmail();
        EXPECT_EQ(platform.alertTitles(), QStringList{"No accounts selected"});
        EXPECT_EQ(c().activeWorker, nullptr);
        EXPECT_EQ(rowsOf("email"), 0);
        c().sourceRows[0].acctCheck = 1;
    }
}

// Both commands that start a run refuse a read-only archive with the same alert, before anything is chosen.
TEST_F(ArchiveRunGuard, ARunIntoAReadOnlyArchiveIsRefusedByArchiveAndByImportOfMboxFiles)
{
    platform.openAnswers.enqueue({home.write("any.mbox", mboxMessage(1))});
    c().readOnlyDatabase = 1;
    for (auto run : {&VelloranController::setStoreDate, &VelloranController::openMbox}) {
        platform.alerts.clear();
        (c().*run)();
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].title, "Read-Only Database");
        EXPECT_EQ(platform.alerts[0].text, "This is a read-only database.  Archiving is disabled.");
        EXPECT_TRUE(platform.openPanels.isEmpty());
        EXPECT_FALSE(c().storeDatePanel->isVisible());
        EXPECT_EQ(c().mboxMode, 0);
    }
}
