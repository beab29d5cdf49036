// The archive run as the user drives it: the Archive command, the store-date sheet, the selection checks,
// cancelling, an interactive mbox run and the log windows.
#include "archiving/ArchiveWorker.h"
#include "archiving/DateText.h"
#include "archiving/RunEnd.h"
#include "shell/VelloranController.h"

#include "LocalZone.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_ProgressPanel.h"
#include "ui_origWindow.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QByteArray mboxMessage(const QByteArray& subject, const QByteArray& date)
{
    return "From someone@example.com Mon Jul  1 10:00:00 2024\nFrom: Someone <someone@example.com>\n"
           "To: reader@example.com\nSubject: " + subject + "\nDate: " + date + "\n\nHello.\n\n";
}

}  // namespace

class ArchiveRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
        c().settingsUi->dbPath->setText(home.file("archive.db"));
        c().tempFolder = home.file("tmp");  // the run's logs go here, as after start-up
        QDir().mkpath(c().tempFolder);
        c().openDatabase();
        ASSERT_TRUE(c().archiveDb.isOpen());
    }
    VelloranController& c() { return *controller; }
    QString title(QComboBox* box) { return box->currentText(); }
    void storeMessage(const QString& date)
    {
        ASSERT_EQ(c().archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld) "
                                     "VALUES('a','b','s',?,'m','','x')",
                                     {date}),
                  SQLITE_OK);
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
};

TEST_F(ArchiveRunTest, ArchiveCommandProposesTheNewestStoredDateOrKeepsThePopUps)
{
    c().setStoreDate();  // an empty archive: the pop-ups keep "All"
    EXPECT_EQ(title(c().storeDateUi->beginStoreYr), "All");
    EXPECT_TRUE(c().storeDatePanel->isVisible());
    c().cancelStore();
    EXPECT_FALSE(c().storeDatePanel->isVisible());

    storeMessage("2020-05-01 10:00:00");
    c().setStoreDate();
    EXPECT_EQ(title(c().storeDateUi->beginStoreYr), "2020");
    EXPECT_EQ(title(c().storeDateUi->beginStoreMo), "05");
    EXPECT_EQ(title(c().storeDateUi->beginStoreDa), "01");
    c().resetAll();
    for (QComboBox* box : {c().storeDateUi->beginStoreMo, c().storeDateUi->beginStoreDa, c().storeDateUi->beginStoreYr,
                           c().storeDateUi->endStoreMo, c().storeDateUi->endStoreDa, c().storeDateUi->endStoreYr})
        EXPECT_EQ(title(box), "All");
    EXPECT_TRUE(platform.alerts.isEmpty());

    // A Date field that could not be read is stored as it stands; it is no date to begin from.
    c().cancelStore();
    storeMessage("Thu, 22 Aug 0102 10:00:00 +0000");
    storeMessage("22 Aug 2024");
    c().setStoreDate();
    EXPECT_EQ(title(c().storeDateUi->beginStoreYr), "2020");
    EXPECT_EQ(title(c().storeDateUi->beginStoreMo), "05");
    EXPECT_EQ(title(c().storeDateUi->beginStoreDa), "01");
}

TEST_F(ArchiveRunTest, ReadOnlyArchiveRefusesToArchive)
{
    c().readOnlyDatabase = 1;
    c().setStoreDate();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Read-Only Database");
    EXPECT_EQ(platform.alerts[0].text, "This is a read-only database.  Archiving is disabled.");
    EXPECT_FALSE(c().storeDatePanel->isVisible());
}

// Another program reading the archive holds it for longer than a statement waits: that is no read-only file.
// Save and Archive say that it is busy, and both work again once the other program has let go.
TEST_F(ArchiveRunTest, BusyArchiveIsReportedAsBusyUntilTheOtherProgramLetsGo)
{
    const QString path = home.file("archive.db");
    Database other;
    ASSERT_EQ(other.open(path), SQLITE_OK);
    ASSERT_EQ(other.exec("BEGIN"), SQLITE_OK);
    // Its read lock stays until the transaction ends.
    ASSERT_EQ(other.exec("SELECT COUNT(*) FROM settings", [](const Row&) { return 0; }), SQLITE_OK);

    c().savePrefButton();
    ASSERT_EQ(platform.alertTitles(), QStringList{"Database Busy"});
    EXPECT_EQ(platform.alerts[0].text,
              "Another program is using the database " + path + ".  The Settings have not been saved.");
    EXPECT_EQ(c().readOnlyDatabase, 0);

    platform.alerts.clear();
    c().setStoreDate();
    ASSERT_EQ(platform.alertTitles(), QStringList{"Database Busy"});
    EXPECT_EQ(platform.alerts[0].text,
              "Another program is using the database " + path + ".  Archiving can start once it has finished.");
    EXPECT_FALSE(c().storeDatePanel->isVisible());
    EXPECT_EQ(c().readOnlyDatabase, 0);

    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    platform.alerts.clear();
    c().setStoreDate();
    EXPECT_TRUE(platform.alerts.isEmpty()) << platform.alertTitles().join(", ").toStdString();
    EXPECT_TRUE(c().storeDatePanel->isVisible());
    c().cancelStore();
    c().savePrefButton();
    EXPECT_EQ(platform.alertTitles(), QStringList{"Settings Saved"});
}

TEST_F(ArchiveRunTest, NothingSelectedStopsTheRunWithTheModesAlert)
{
    struct Case { int mailboxes; const char* title; };
    for (const Case& k : {Case{1, "No mailboxes selected"}, Case{0, "No accounts selected"}}) {
        platform.alerts.clear();
        c().mailboxesState = k.mailboxes;
        c().mailboxListCurrent = 1;
        c().parseEmail();
        ASSERT_EQ(platform.alerts.size(), 1) << k.title;
        EXPECT_EQ(platform.alerts[0].title, k.title);
        EXPECT_EQ(c().activeWorker, nullptr);
        // The window was set before the check: every date on "All" leaves both sides open.
        EXPECT_EQ(c().archiveBeginDate, "");
        EXPECT_EQ(c().archiveEndDate, "");
    }
}

TEST_F(ArchiveRunTest, CheckedSourceRowsBecomeTheSelectionWhenNoneIsSaved)
{
    c().sourceRows = {AcctsRow{1, "IMAP-a"}, AcctsRow{0, "IMAP-b"}, AcctsRow{1, "POP-c"}};
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    EXPECT_EQ(c().selectedAccounts, QStringList({"IMAP-a", "POP-c"}));
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    EXPECT_TRUE(platform.alertTitles().contains("Archive Log"));
}

TEST_F(ArchiveRunTest, ASecondStartWhileMessagesAreCountedDoesNothing)
{
    c().selectedAccounts = {"IMAP-a"};
    c().processedCount = 3;
    c().parseEmail();
    EXPECT_EQ(c().activeWorker, nullptr);
    EXPECT_TRUE(platform.alerts.isEmpty());
    c().processedCount = 0;
}

TEST_F(ArchiveRunTest, CancelStopsBeforeTheNextFileAndKeepsTheImportFolder)
{
    home.write("Import/1.eml", "From: a@example.com\nSubject: one\nDate: Mon, 01 Jul 2024 10:00:00 +0000\n\nx\n");
    home.write("Import/2.eml", "From: b@example.com\nSubject: two\nDate: Mon, 01 Jul 2024 11:00:00 +0000\n\ny\n");
    RunSettings s;
    s.mboxMode = 1;
    s.sources = {home.file("Import")};
    s.importFolderPath = home.file("Import");
    s.deleteImportFilesPending = 1;
    s.archiveBeginDate = "1901-01-01 00:00:00";
    s.archiveEndDate = "2050-12-31 23:59:59";
    ArchiveWorker worker(c(), s, {});
    c().cancelParse();
    worker.getEmailPaths();  // on this thread: the walk itself, without the end of the run
    EXPECT_EQ(c().parseCancelled.load(), 0);
    EXPECT_EQ(c().processedCount.load(), 0);
    EXPECT_EQ(QDir(home.file("Import")).entryList(QDir::Files).size(), 2);
    EXPECT_FALSE(worker.importFilesDeleted);
}

TEST_F(ArchiveRunTest, InteractiveMboxRunListsItsMessagesAndGetsNoImportPass)
{
    const QString mbox = home.write("old.mbox", mboxMessage("First", "Mon, 01 Jul 2024 10:00:00 +0000") +
                                                    mboxMessage("Second", "Tue, 02 Jul 2024 10:00:00 +0000"));
    home.write("Import/ignored.eml", "From: x@example.com\nSubject: no\nDate: Mon, 01 Jul 2024 10:00:00 +0000\n\nz\n");
    c().importFolderState = 1;
    c().importFolderPath = home.file("Import");
    platform.openAnswers.enqueue({mbox});
    c().openMbox();
    EXPECT_EQ(c().mboxMode, 0);  // taken by the OK of the sheet
    ASSERT_TRUE(c().storeDatePanel->isVisible());
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    platform.alertAnswers.enqueue(1);  // "View Log File"
    const QStringList indexes = indexStatements(c().archiveDb);
    c().parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    EXPECT_EQ(indexStatements(c().archiveDb), indexes);  // set aside for the first import, then built again
    EXPECT_EQ(integrityCheck(c().archiveDb), "ok");
    // The panel named each index as it was built; the composite one comes last.
    EXPECT_EQ(c().progressUi->parseFileTextField->text(), "Creating composite index...");
    EXPECT_EQ(c().mboxMode, 0);
    EXPECT_EQ(c().firstNewId, 1);
    EXPECT_EQ(c().lastNewId, 2);
    EXPECT_EQ(c().resultIds, QStringList({"2", "1"}));  // the new messages, newest first
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Archive Log");
    EXPECT_EQ(platform.alerts[0].buttons, QStringList({"OK", "View Log File"}));
    EXPECT_EQ(c().origWindow->windowTitle(), "Archive Log");
    EXPECT_EQ(c().origUi->origTextView->toPlainText().toStdString(), "Processed: 2\nArchived: 2\nDuplicates: 0\n");
    EXPECT_TRUE(c().storeLogPath.isEmpty());
    EXPECT_TRUE(QFile::exists(home.file("Import/ignored.eml")));
    int stored = 0;
    c().archiveDb.exec("SELECT COUNT(*) FROM email", [&](const Row& r) {
        stored = QString::fromUtf8(r.bytes(0)).toInt();
        return 0;
    });
    EXPECT_EQ(stored, 2);
}

// The second run over a Mail store begins at the newest stored date: the older mail it leaves out is counted
// in the store log, the end alert and Velloran.log. A run with every date on "All" leaves nothing out.
TEST_F(ArchiveRunTest, AChosenDateWindowReportsTheMessagesItLeftOut)
{
    auto emlx = [&](int n, const QByteArray& date) {
        const QByteArray message = "From: Someone <someone@example.com>\nTo: reader@example.com\nSubject: Number " +
                                   QByteArray::number(n) + "\nDate: " + date + "\n\nHello.\n";
        home.write(QStringLiteral("Library/Mail/V10/IMAP-a/INBOX.mbox/Messages/%1.emlx").arg(n),
                   QByteArray::number(message.size()) + "\n" + message);
    };
    emlx(1, "Fri, 01 Mar 2024 12:00:00 +0000");
    emlx(2, "Sat, 02 Mar 2024 12:00:00 +0000");
    emlx(3, "Sun, 03 Mar 2024 12:00:00 +0000");
    c().mailStoreVersion = 10;
    c().selectedAccounts = {"IMAP-a"};
    const QString velloranLog = home.file("Library/Application Support/Velloran/Velloran.log");

    struct Run {
        const char* name;
        QString beginYear;  // as the Archive command proposes it
        QString alert;
        QString summary;
        QString logLine;
    };
    const Run runs[] = {
        {"first run, every date on All", "All", "Done Archiving Email", "Processed: 3\nArchived: 3\nDuplicates: 0\n",
         "Processed: 3    Archived: 3    Duplicates: 0"},
        {"second run from the newest stored date", "2024", "Done Archiving Email\n\nOutside the chosen dates: 3",
         "Processed: 1\nArchived: 0\nDuplicates: 1\nOutside the chosen dates: 3\n",
         "Processed: 1    Archived: 0    Duplicates: 1    Outside the chosen dates: 3"},
    };
    for (const Run& run : runs) {
        if (run.beginYear != "All") emlx(4, "Thu, 01 Feb 2024 12:00:00 +0000");  // older mail, found later
        platform.alerts.clear();
        platform.alertAnswers.enqueue(1);  // "View Log File"
        c().setStoreDate();
        ASSERT_TRUE(c().storeDatePanel->isVisible()) << run.name;
        EXPECT_EQ(title(c().storeDateUi->beginStoreYr), run.beginYear) << run.name;
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        ASSERT_TRUE(finished.wait(kHangGuardMs)) << run.name;
        ASSERT_EQ(platform.alerts.size(), 1) << run.name;
        EXPECT_EQ(platform.alerts[0].text, run.alert) << run.name;
        EXPECT_TRUE(c().origUi->origTextView->toPlainText().endsWith(run.summary)) << run.name;
        // The newest line is the last: lines are appended.
        EXPECT_EQ(QString::fromUtf8(fileBytes(velloranLog)).section('\n', -2, -2).section("    ", 1), run.logLine)
            << run.name;
    }
}

// "All" on one side of the store-date sheet puts no bound there: a run from a chosen begin date (as the Archive
// command proposes one) stores mail of any later year, and one up to a chosen end stores mail of any earlier year.
TEST_F(ArchiveRunTest, AllOnOneSideStoresEveryDateOnThatSide)
{
    LocalZone zone("UTC0");
    QByteArray mbox;
    for (const char* date : {"1 Jan 1000 10:00:00 +0000", "31 Dec 1900 10:00:00 +0000", "15 Jun 2020 10:00:00 +0000",
                             "1 Jan 2055 10:00:00 +0000", "21 Nov 2899 10:52:37 +0000", "31 Dec 9999 10:00:00 +0000"})
        mbox += mboxMessage(date, date);
    const QString path = home.write("years.mbox", mbox);
    struct Case { const char *beginYear, *endYear; QStringList stored; };
    const Case cases[] = {
        {"All", "2020", {"1000-01-01 10:00:00", "1900-12-31 10:00:00", "2020-06-15 10:00:00"}},
        {"2024", "All", {"2055-01-01 10:00:00", "2899-11-21 10:52:37", "9999-12-31 10:00:00"}},
    };
    int n = 0;
    for (const Case& k : cases) {
        c().settingsUi->dbPath->setText(home.file(QStringLiteral("years%1.db").arg(++n)));
        c().openDatabase();
        platform.alerts.clear();
        platform.openAnswers.enqueue({path});
        c().openMbox();
        c().resetAll();
        c().storeDateUi->beginStoreYr->setCurrentText(k.beginYear);
        c().storeDateUi->endStoreYr->setCurrentText(k.endYear);
        ASSERT_EQ(title(c().storeDateUi->beginStoreYr), k.beginYear);
        ASSERT_EQ(title(c().storeDateUi->endStoreYr), k.endYear);
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        ASSERT_TRUE(finished.wait(kHangGuardMs)) << k.beginYear;
        QStringList stored;
        c().archiveDb.exec("SELECT date_fld FROM email ORDER BY date_fld", [&](const Row& r) {
            stored << QString::fromUtf8(r.bytes(0));
            return 0;
        });
        EXPECT_EQ(stored.join(", ").toStdString(), k.stored.join(", ").toStdString()) << k.beginYear << " to " << k.endYear;
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].text.toStdString(), "Done Archiving Email\n\nOutside the chosen dates: 3");
    }
}

// With the size limit on, the number its text starts with counts; a text without a number leaves out nothing.
TEST_F(ArchiveRunTest, AttachmentSizeLimitCountsTheNumberItsTextStartsWith)
{
    auto withAttachment = [](const QByteArray& name, int bytes) {
        QByteArray content(bytes, 'z');
        QByteArray base64;
        const QByteArray encoded = content.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76) base64 += encoded.mid(i, 76) + "\n";
        return "From someone@example.com Mon Jul  1 10:00:00 2024\nFrom: someone@example.com\nTo: reader@example.com\n"
               "Subject: " + name + "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nSee " + name + ".\n--b\n"
               "Content-Type: application/octet-stream; name=\"" + name + ".bin\"\n"
               "Content-Disposition: attachment; filename=\"" + name + ".bin\"\nContent-Transfer-Encoding: base64\n\n" +
               base64 + "--b--\n\n";
    };
    const QString mbox =
        home.write("attached.mbox", withAttachment("small", 1500000) + withAttachment("large", 2500000));
    struct Case { const char* size; QStringList kept; };
    const Case cases[] = {
        {"2 MB", {"small.bin"}},
        {"1.6", {"small.bin"}},
        {"1 MB", {}},
        {"3", {"large.bin", "small.bin"}},
        {"abc", {"large.bin", "small.bin"}},
    };
    int n = 0;
    for (const Case& k : cases) {
        c().settingsUi->dbPath->setText(home.file(QStringLiteral("limit%1.db").arg(++n)));
        c().openDatabase();
        c().largeAttachState = 1;
        c().attachSize = QString::fromUtf8(k.size);
        platform.openAnswers.enqueue({mbox});
        c().openMbox();
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        ASSERT_TRUE(finished.wait(kHangGuardMs)) << k.size;
        QStringList kept;
        c().archiveDb.exec("SELECT filename_fld FROM attachments ORDER BY filename_fld", [&](const Row& r) {
            kept << QString::fromUtf8(r.bytes(0));
            return 0;
        });
        EXPECT_EQ(kept, k.kept) << k.size;
    }
}

// A message larger than any real one (here hundreds of megabytes of zeros) is no message to keep: it is
// skipped, the store log says where it lies, and the messages around it are archived.
TEST_F(ArchiveRunTest, MessageTooLargeToKeepIsSkippedAndLogged)
{
    const QByteArray before = mboxMessage("Before", "Mon, 01 Jul 2024 10:00:00 +0000");
    const QString path = home.file("huge.mbox");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before + "From huge@example.com Mon Jul  1 10:00:00 2024\nSubject: huge\n");
        ASSERT_TRUE(f.resize(f.size() + (qint64(300) << 20)));  // takes no disk space
        ASSERT_TRUE(f.seek(f.size()));
        f.write("\n\n" + mboxMessage("After", "Tue, 02 Jul 2024 10:00:00 +0000"));
    }
    platform.openAnswers.enqueue({path});
    c().openMbox();
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    QStringList subjects;
    c().archiveDb.exec("SELECT subj_fld FROM email ORDER BY id", [&](const Row& r) {
        subjects << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_EQ(subjects, QStringList({"Before", "After"}));
    const QString storeLog = QString::fromUtf8(fileBytes(home.file("tmp/archive.db.storelog")));
    EXPECT_TRUE(storeLog.startsWith(QStringLiteral("Message of more than 256 MB skipped: byte %1 of %2\n")
                                        .arg(before.size())
                                        .arg(path)))
        << storeLog.toStdString();
}

TEST_F(ArchiveRunTest, LogWindowsShowTheLastingLogs)
{
    c().viewDuplicateLog();
    EXPECT_EQ(c().origWindow->windowTitle(), "Duplicates Log");
    EXPECT_TRUE(QFile::exists(home.file("Library/Application Support/Velloran/Duplicates.log")));
    home.write("Library/Application Support/Velloran/Velloran.log", "line one\n");
    c().viewLogFile();
    EXPECT_EQ(c().origWindow->windowTitle(), "Archive Log");
    EXPECT_EQ(c().origUi->origTextView->toPlainText(), "line one\n");
}

// Lines are appended; an older version wrote them newest first. The window shows the newest run first either way.
TEST(ArchiveLog, ShowsTheNewestRunFirst)
{
    const QString written = "2023-02-01 10:00:00 +0000    Processed: 2\n"   // an older version's file, newest first
                            "2023-01-01 10:00:00 +0000    Processed: 1\n"
                            "2024-03-01 10:00:00 +0000    Processed: 3\n"   // appended since
                            "2024-04-01 10:00:00 +0000    Processed: 4\n";
    EXPECT_EQ(newestRunsFirst(written), "2024-04-01 10:00:00 +0000    Processed: 4\n"
                                        "2024-03-01 10:00:00 +0000    Processed: 3\n"
                                        "2023-02-01 10:00:00 +0000    Processed: 2\n"
                                        "2023-01-01 10:00:00 +0000    Processed: 1\n");
    EXPECT_EQ(newestRunsFirst(""), "");
}

TEST(LastDayOfMonth, FebruaryFollowsTheLeapYearRule)
{
    struct Case { const char* month; const char* year; const char* day; };
    const Case cases[] = {
        {"02", "2024", "29"}, {"02", "2023", "28"}, {"02", "2000", "29"}, {"02", "1900", "28"},
        {"02", "2050", "28"}, {"02", "twenty", "28"}, {"04", "2024", "30"}, {"11", "2023", "30"},
        {"01", "2024", "31"}, {"12", "2023", "31"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(lastDayOfMonthText(k.month, k.year), k.day) << k.month << " " << k.year;
}

TEST_F(ArchiveRunTest, LeapDayMailIsInsideAWindowEndingWithFebruary)
{
    const QString mbox = home.write("leap.mbox", mboxMessage("Leap day", "Thu, 29 Feb 2024 12:00:00 +0000") +
                                                     mboxMessage("March", "Fri, 01 Mar 2024 12:00:00 +0000"));
    platform.openAnswers.enqueue({mbox});
    c().openMbox();
    ASSERT_TRUE(c().storeDatePanel->isVisible());
    c().resetAll();
    c().storeDateUi->endStoreMo->setCurrentText("02");
    c().storeDateUi->endStoreYr->setCurrentText("2024");
    ASSERT_EQ(c().storeDateUi->endStoreYr->currentText(), "2024");
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    EXPECT_EQ(c().archiveEndDate, "2024-02-29 23:59:59");
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    QStringList subjects;
    c().archiveDb.exec("SELECT subj_fld FROM email", [&](const Row& r) {
        subjects << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_EQ(subjects, QStringList{"Leap day"});
}

TEST_F(ArchiveRunTest, StoreDateSheetOfImportMboxOffersYearsLabelsAndOkOnReturn)
{
    const QString mbox = home.write("one.mbox", mboxMessage("Only", "Mon, 01 Jul 2024 10:00:00 +0000"));
    // The program's own style, set before its windows are made as at start-up: its pop-up lists would
    // otherwise fill the screen.
    c().applyAppearance();
    controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
    c().settingsUi->dbPath->setText(home.file("archive.db"));
    c().tempFolder = home.file("tmp");
    platform.openAnswers.enqueue({mbox});
    c().openMbox();  // without Archive first: the years come with the sheet itself
    Ui::storeDatePanel& ui = *c().storeDateUi;
    ASSERT_TRUE(c().storeDatePanel->isVisible());
    const QString thisYear = QString::number(QDate::currentDate().year());
    for (QComboBox* year : {ui.beginStoreYr, ui.endStoreYr}) {
        EXPECT_NE(year->findText(thisYear), -1);
        EXPECT_NE(year->findText("1970"), -1);
        EXPECT_EQ(year->findText("2000"), year->findText("1999") + 1);  // in order, each once
        EXPECT_LE(year->maxVisibleItems(), 16);
        EXPECT_GE(year->maxVisibleItems(), 10);
        // The open list itself stays that short, whatever the style does with pop-ups.
        year->showPopup();
        QWidget* popup = year->view()->window();
        const int rowHeight = year->view()->sizeHintForRow(0);
        EXPECT_LE(popup->height(), 16 * rowHeight + 20) << popup->height() << " rows of " << rowHeight;
        year->hidePopup();
    }
    // A screen reader on this desktop names a pop-up by the label whose buddy it is (its own name is its
    // value): each has one, and the six read differently.
    QStringList names;
    const QList<QLabel*> labels = c().storeDatePanel->findChildren<QLabel*>();
    for (QComboBox* box : {ui.beginStoreMo, ui.beginStoreDa, ui.beginStoreYr, ui.endStoreMo, ui.endStoreDa,
                           ui.endStoreYr}) {
        QString name;
        for (QLabel* label : labels)
            if (label->buddy() == box) name = label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        names << name;
    }
    EXPECT_EQ(names, (QStringList{"Begin month", "Begin day", "Begin year", "End month", "End day", "End year"}));

    // Return is OK, not All Dates: the chosen begin year stays and the run starts.
    ui.beginStoreYr->setCurrentText("2024");
    EXPECT_TRUE(ui.storeOkButton->isDefault());
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    QTest::keyClick(c().storeDatePanel, Qt::Key_Return);
    EXPECT_EQ(c().archiveBeginDate, "2024-01-01 00:00:00");
    EXPECT_FALSE(c().storeDatePanel->isVisible());
    ASSERT_TRUE(finished.wait(kHangGuardMs));
}

TEST_F(ArchiveRunTest, AnArchiveLeftWithoutSearchIndexesGetsThemAtTheNextStart)
{
    // As after a crash during a first import, which loads without them.
    const QStringList indexes = indexStatements(c().archiveDb);
    for (const char* name : {"dateIndex", "fromIndex", "toIndex", "subjIndex", "attachNameIndex"})
        ASSERT_EQ(c().archiveDb.exec(QStringLiteral("DROP INDEX %1").arg(QLatin1String(name))), SQLITE_OK);
    controller.reset();
    controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
    c().settingsUi->dbPath->setText(home.file("archive.db"));
    c().openDatabase();
    EXPECT_EQ(indexStatements(c().archiveDb), indexes);
}
