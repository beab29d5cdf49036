// A command that asks before long work: the main loop runs while the question waits, and other work can start
// under it (an assistive tool reaches a window behind a question). The answer then starts nothing.
#include "MaintenanceFixture.h"

#include "ui_ProgressPanel.h"

#include <QDialog>
#include <QSignalSpy>

namespace {

class QuestionsUnderOtherWork : public MaintenanceTest {
protected:
    // From inside the question, the archive run over an mbox of one message starts, as Import MBOX Files and
    // the OK of its sheet start it.
    void startRunWhileAsking(const QString& question, const QByteArray& subject)
    {
        const QString mbox =
            home.write(QString::number(++runs) + ".mbox",
                       mboxMessage(subject, "Mon, 01 Jul 2024 10:00:00 +0000", subject + " is stored."));
        platform.whileAsking = [this, question, mbox](const RecordedAlert& a) {
            if (a.title != question || runStarted) return;
            runStarted = true;
            platform.openAnswers.clear();
            platform.openAnswers.enqueue({mbox});
            c().openMbox();
            c().parseEmail();
        };
    }
    bool runStarted = false;
    int runs = 0;
};

TEST_F(QuestionsUnderOtherWork, ACommandAnsweredWhileAnArchiveRunStoresIsRefused)
{
    struct Case {
        const char* name;
        QString question;
        void (VelloranController::*run)();
    };
    const Case cases[] = {
        {"Merge", "Merge", &VelloranController::mergeDB},
        {"Compact", "Compact database", &VelloranController::compactDB},
        {"Delete Selected", "Delete this email from database", &VelloranController::deleteSelected},
        {"Delete All", "Delete Email in Database", &VelloranController::deleteAll},
        {"Delete Attachments", "Delete Attachments", &VelloranController::deleteAttachments},
    };
    const QString other = home.write("other.db", "");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const qint64 id = addMessage("2024-01-01 10:00:00");
        addAttachment(id, "a.pdf", 3, "abc");
        addRaw(id, "From: x\n\nbody");
        const int before = count("SELECT count(*) FROM email");
        list({id});
        select({0});
        platform.alerts.clear();
        platform.openAnswers.clear();
        platform.openAnswers.enqueue({other});  // the file to merge
        runStarted = false;
        const QByteArray subject = QByteArray("Under the question of ") + k.name;
        startRunWhileAsking(k.question, subject);
        QSignalSpy finished(&c(), &VelloranController::runFinished);

        (c().*k.run)();

        ASSERT_TRUE(runStarted);
        ASSERT_GE(platform.alerts.size(), 2);
        EXPECT_EQ(platform.alerts[0].title, k.question);
        EXPECT_EQ(platform.alerts[1].title, "Archiving");
        EXPECT_EQ(platform.alerts[1].text,
                  "An archive run is going on. Try again once it has ended, or cancel it on its progress panel.");
        // The run goes on to its end undisturbed and stores its message; the command changed nothing.
        EXPECT_TRUE(c().ProgressPanel->isVisible());
        ASSERT_TRUE(finished.wait(kHangGuardMs));
        platform.whileAsking = nullptr;
        EXPECT_TRUE(platform.alerts.last().text.startsWith("Done Archiving Email"))
            << platform.alerts.last().text.toStdString();
        EXPECT_EQ(count("SELECT count(*) FROM email"), before + 1);
        EXPECT_EQ(rowsOf(id), std::vector<int>({1, 1, 0, 1}));
        EXPECT_EQ(column("SELECT subj_fld FROM email WHERE id>?", {id}), QStringList{QString::fromUtf8(subject)});
        EXPECT_EQ(column("PRAGMA integrity_check"), QStringList{"ok"});
        EXPECT_FALSE(c().ProgressPanel->isVisible());
    }
}

// A run that started and ended while the question waited has replaced the list: the delete that was asked
// about is no longer what the list shows, and nothing is deleted.
TEST_F(QuestionsUnderOtherWork, ADeleteAnsweredAfterTheListChangedUnderItDeletesNothing)
{
    const qint64 kept = addMessage("2024-01-01 10:00:00");
    list({kept});
    select({0});
    const QString mbox =
        home.write("under.mbox", mboxMessage("Under the question", "Mon, 01 Jul 2024 10:00:00 +0000", "Stored."));
    platform.whileAsking = [&](const RecordedAlert& a) {
        if (a.title != "Delete this email from database" || runStarted) return;
        runStarted = true;
        platform.openAnswers.enqueue({mbox});
        c().openMbox();
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        ASSERT_TRUE(finished.wait(kHangGuardMs));
    };

    c().deleteSelected();

    platform.whileAsking = nullptr;
    ASSERT_TRUE(runStarted);
    EXPECT_EQ(count("SELECT count(*) FROM email"), 2);
    EXPECT_EQ(platform.alerts.last().title, "Delete this email from database");
    EXPECT_EQ(platform.alerts.last().text, "The list changed while this question was open. Nothing was deleted.");
}

}  // namespace
