// What every export shares: the refused target (the open archive itself), a file that cannot be made or
// written, an empty list, and a listed message whose row has gone.
#include "ExportFixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// `name` is also the objectName of the export's menu action. `doneTitle` is the success alert's
// title, and exportTab's differs in letter case.
struct Export {
    const char* name;
    std::function<void(ExportFixture*, VelloranController&)> run;
    const char* doneTitle;
};

}  // namespace

// Runs every export through the same target cases, with the platform double answering the panels.
class ExportTargetTest : public ExportFixture {
protected:
    // Each export as the user starts it, the SQL script's panel and the address panel answered.
    std::vector<Export> exports()
    {
        // A zero timer fires only once an event loop turns, which is after exportSQL has started.
        // The context object &c drops the call if the controller is gone first. If the panel is
        // not shown by then, the call does nothing.
        auto answerIdPanel = [](VelloranController& c) {
            QTimer::singleShot(0, &c, [&c] {
                if (!c.IdPanel->isVisible()) return;  // the export ended before it asked
                c.exportUi->id.idTextField->setText("1");
                c.exportUi->id.dbNameTextField->setText("mail");
                c.exportUi->id.okIdButton->click();
            });
        };
        return {
            {"exportTab", [](ExportFixture*, VelloranController& c) { c.exportTab(); }, "Done Exporting"},
            {"exportComma", [](ExportFixture*, VelloranController& c) { c.exportComma(); }, "Done exporting"},
            {"exportDb", [](ExportFixture*, VelloranController& c) { c.exportDb(); }, "Done exporting"},
            {"exportMbox", [](ExportFixture*, VelloranController& c) { c.exportMbox(); }, "Done exporting"},
            {"exportSQL",
             [answerIdPanel](ExportFixture*, VelloranController& c) {
                 // The answer is queued before the call because the panel is answered from within
                 // it.
                 answerIdPanel(c);
                 c.exportSQL();
             },
             "Done exporting"},
            {"exportAddresses",
             [](ExportFixture*, VelloranController& c) {
                 // The address export writes only after a source is checked and the save button is
                 // clicked.
                 c.exportAddresses();
                 c.exportUi->addresses.fromAddsCheck->setChecked(true);
                 c.exportUi->addresses.saveAddressesButton->click();
             },
             "Done exporting"},
        };
    }
    // Clearing saveAnswers keeps a path left unused by one export from answering the next export's
    // panel.
    void reset()
    {
        platform.alerts.clear();
        platform.notifications.clear();
        platform.saveAnswers.clear();
    }
};

TEST_F(ExportTargetTest, EveryExportIsAMenuCommandNamedAfterItsOperation)
{
    for (const Export& e : exports()) {
        // Each action is looked up by the export's name, which must match its objectName.
        auto* action = c().storePanel->findChild<QAction*>(e.name);
        ASSERT_NE(action, nullptr) << e.name;
        EXPECT_FALSE(action->text().isEmpty());
    }
    for (const char* name : {"replyToEmail", "forwardEmail"}) EXPECT_NE(c().storePanel->findChild<QAction*>(name), nullptr);
}

TEST_F(ExportTargetTest, TheOpenArchiveIsRefusedWhateverPathNamesIt)
{
    StoredMessage m;
    m.id = 1;
    store(m);
    list({m});
    // The archive's bytes are kept so the end of the test can show that no refused export wrote
    // into it.
    const QByteArray before = readFile(home.file("archive.db"));
    ASSERT_FALSE(before.isEmpty());
    // A link and a path with ".." name the same file as the archive's own path.
    ASSERT_TRUE(QFile::link(home.file("archive.db"), home.file("link.db")));
    QDir().mkpath(home.file("sub"));
    for (const Export& e : exports()) {
        // Each of the six exports runs with both paths, twelve runs in all, each expecting a
        // single refusal alert.
        for (const QString& path : {home.file("link.db"), home.file("sub/../archive.db")}) {
            reset();
            platform.saveAnswers.enqueue(path);
            e.run(this, c());
            ASSERT_EQ(platform.alerts.size(), 1) << e.name;
            EXPECT_EQ(platform.alerts[0].title, "Choose a different export file.") << e.name;
            EXPECT_TRUE(platform.notifications.isEmpty()) << e.name;
            EXPECT_FALSE(c().ProgressPanel->isVisible());
        }
    }
    EXPECT_EQ(readFile(home.file("archive.db")), before);
    int count = 0;
    c().archiveDb.exec("SELECT COUNT(*) FROM email", [&](const Row& r) {
        count = QString::fromUtf8(r.bytes(0)).toInt();
        return 0;
    });
    EXPECT_EQ(count, 1);
}

TEST_F(ExportTargetTest, AFileThatCannotBeMadeOrWrittenIsReportedNotDone)
{
    StoredMessage m;
    m.id = 1;
    store(m);
    list({m});
    for (const Export& e : exports()) {
        reset();
        const QString missingFolder = home.file("no/such/folder/out.txt");
        platform.saveAnswers.enqueue(missingFolder);
        e.run(this, c());
        // The database export reports a missing folder as an SQL Error rather than as a file that
        // can't be opened.
        if (QString(e.name) == "exportDb") {
            ASSERT_EQ(platform.alerts.size(), 1);
            EXPECT_EQ(platform.alerts[0].title, "SQL Error");
            EXPECT_TRUE(platform.notifications.isEmpty());
            continue;
        }
        expectFailure("Can't open file", "Couldn't open " + missingFolder);
        // A device that takes no bytes: the writes fail after the file was opened.
        if (QFile::exists("/dev/full")) {
            reset();
            platform.saveAnswers.enqueue("/dev/full");
            e.run(this, c());
            expectFailure("Can't open file", "Couldn't write /dev/full");
        }
    }
}

TEST_F(ExportTargetTest, AnEmptyListEndsAsDone)
{
    // No list() call is made, so each export runs over the fixture's list as it starts. The file
    // must still be made.
    for (const Export& e : exports()) {
        reset();
        const QString path = answerSavePanel(QStringLiteral("empty-%1").arg(e.name));
        e.run(this, c());
        expectDone(e.doneTitle);
        EXPECT_TRUE(QFile::exists(path)) << e.name;
    }
}

TEST_F(ExportTargetTest, ACancelledPanelWritesNothing)
{
    for (const Export& e : exports()) {
        reset();
        e.run(this, c());  // the double's panel answers a cancel
        EXPECT_TRUE(platform.alerts.isEmpty()) << e.name;
        // Without a queued answer no export path is kept.
        EXPECT_TRUE(c().exportPath.isEmpty());
    }
}
