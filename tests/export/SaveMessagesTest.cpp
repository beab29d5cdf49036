// Saving the list, message texts, raw sources and attachment files; the file names taken from mail.
#include "export/FileNames.h"
#include "export/NonLossyAscii.h"
#include "FileSizeLimit.h"
#include "MaintenanceFixture.h"

#include <QFile>
#include <QStringEncoder>

namespace {

// Reads a whole file for comparison; a file that cannot be opened reads as the marker "<missing>",
// so an absent file fails an equality check even against empty expected contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Encodes as UTF-16 little-endian with no byte order mark, so the text-file test must prepend the
// one mark itself and any extra mark written per message would show.
QByteArray utf16(const QString& s) { return QStringEncoder(QStringEncoder::Utf16LE).encode(s); }

// The cases show the rule: printable ASCII and tab pass through, a backslash doubles, code points
// up to 255 become a backslash and three octal digits, others a backslash-u and four lowercase hex
// digits, and a character beyond 16 bits its two UTF-16 units.
TEST(NonLossyAscii, EscapesEverythingOutsideAsciiAndDoublesBackslashes)
{
    struct Case { QString in; QByteArray want; };
    const Case cases[] = {
        {"plain text\t1", "plain text\t1"},
        {"a\\b", "a\\\\b"},
        {QString::fromUtf8("Zo\xC3\xAB"), "Zo\\353"},           // e with diaeresis
        {QString::fromUtf8("\xC2\x80\xC3\xBF"), "\\200\\377"},   // both ends of the octal range
        {QString::fromUtf8("\xE2\x82\xAC"), "\\u20ac"},         // euro sign
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "\\ud83d\\ude00"},
    };
    // The input is streamed on failure so that the failing case can be told apart.
    for (const Case& k : cases) EXPECT_EQ(nonLossyAscii(k.in), k.want) << k.in.toStdString();
}

// Names taken from mail must stay one path component: slashes and control characters, NUL
// included, become underscores, and a name that is empty, "." or ".." becomes a single underscore.
TEST(FileNames, NamesFromMailStayOneComponent)
{
    struct Case { QString in; QString want; };
    const Case cases[] = {
        {"report.pdf", "report.pdf"}, {"../../etc/passwd", ".._.._etc_passwd"}, {"..", "_"}, {".", "_"},
        {"", "_"},                    {QString("a") + QChar(0) + "b", "a_b"},     {"line\nfeed\t", "line_feed_"},
    };
    for (const Case& k : cases) EXPECT_EQ(safeFileComponent(k.in), k.want) << k.in.toStdString();
}

TEST(FileNames, LongNamesAreCutToAFolderEntryKeepingTheExtensionAndWholeCharacters)
{
    const QString e = QString::fromUtf8("\xC3\xA9");          // two bytes
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // four bytes, two UTF-16 units
    struct Case { QString name, suffix, want; };
    // Worked limits of 255 UTF-8 bytes: 251 L plus ".pdf" is 255; with "_12" the stem drops to
    // 248, and 248+3+4 is 255; 125 two-byte letters plus ".txt" make 254 because 126 would make
    // 256; with the "12_" prefix 3+248+4, and with "_2" 3+246+2+4, are 255; 62 four-byte
    // characters plus ".png" make 252, and one more would pass 255; when the extension cannot fit,
    // the whole name is cut.
    const Case cases[] = {
        {"report.pdf", "", "report.pdf"},
        {"report.pdf", "_2", "report_2.pdf"},
        {"README", "_2", "README_2"},
        {QString(300, 'L') + ".pdf", "", QString(251, 'L') + ".pdf"},
        {QString(300, 'L') + ".pdf", "_12", QString(248, 'L') + "_12.pdf"},
        {e.repeated(200) + ".txt", "", e.repeated(125) + ".txt"},                  // 254 bytes: no half é
        {"12_" + e.repeated(200) + ".txt", "", "12_" + e.repeated(124) + ".txt"},
        {"12_" + e.repeated(200) + ".txt", "_2", "12_" + e.repeated(123) + "_2.txt"},
        {smile.repeated(100) + ".png", "", smile.repeated(62) + ".png"},
        {QString(300, 'x'), "", QString(255, 'x')},
        {"a." + QString(300, 'x'), "", "a." + QString(253, 'x')},  // an extension that cannot stay is cut too
        {"." + QString(300, 'x'), "_2", "." + QString(252, 'x') + "_2"},
    };
    // Besides the exact name, each result is checked against the byte limit and for a clean UTF-8
    // round trip, which fails if a surrogate pair or a multi-byte character was split.
    for (const Case& k : cases) {
        const QString got = fittedFileName(k.name, k.suffix);
        EXPECT_EQ(got, k.want) << k.name.left(20).toStdString() << " " << k.suffix.toStdString();
        EXPECT_LE(got.toUtf8().size(), 255);
        EXPECT_EQ(QString::fromUtf8(got.toUtf8()), got);  // no half character
    }
}

class SaveMessagesTest : public MaintenanceTest {
protected:
    // Inserts one archive row with the given id and a fixed sender, recipient, subject, body and
    // mailbox; the id is returned so that callers can pass it on.
    qint64 addWithId(qint64 id, const QString& date = "2024-01-03 10:15:00")
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto) "
                                     "VALUES(?,?,'ann','bob','Hi','Body of message','INBOX','')",
                                     {id, date}),
                  SQLITE_OK);
        return id;
    }
    // A path under the fixture's home folder, used both as a save panel answer and to read the
    // result back.
    QString out(const QString& name) { return home.file(name); }
    // The next folder panel answers the folder "saved" below the home, made first.
    QString answerFolderPanel()
    {
        const QString folder = home.file("saved");
        QDir().mkpath(folder);
        // One answer is consumed per folder panel, so a test that saves again must queue another.
        platform.openAnswers.enqueue({folder});
        return folder;
    }
};

TEST_F(SaveMessagesTest, ListFileHasTheWherePartThenTheRowsInDisplayOrderInSevenBitText)
{
    // The list rows are then edited in memory, which shows that the list file is written from the
    // displayed rows rather than from the archive.
    list({1, 2});
    c().resultRows[0].emailDate = "2024-01-03 10:15:00*";
    c().resultRows[0].emailFrom = QString::fromUtf8("Zo\xC3\xAB <z@example.org>");
    c().resultRows[0].emailTo = "to";
    c().resultRows[0].emailMailbox = "INBOX";
    c().resultRows[1].emailDate = "2024-01-04 09:00:00";
    // Descending order puts row 2 first in the file.
    c().sortDescending = 1;
    c().searchWhere = QString::fromUtf8("WHERE subj_fld LIKE \"%caf\xC3\xA9%\"");
    platform.saveAnswers.enqueue(out("list.txt"));
    c().saveList();
    // The where text keeps its UTF-8 bytes while the row fields go through the seven-bit escaping;
    // fields are tab-separated, each row ends in a newline, and an unset field stays empty.
    EXPECT_EQ(readAll(out("list.txt")),
              "WHERE subj_fld LIKE \"%caf\xC3\xA9%\"\n\n"
              "2\t2024-01-04 09:00:00\tfrom2\t\tsubject2\t\n"
              "1\t2024-01-03 10:15:00*\tZo\\353 <z@example.org>\tto\tsubject1\tINBOX\n");
    ASSERT_EQ(platform.savePanels.size(), 1);
    EXPECT_EQ(platform.savePanels[0].proposedName, "untitled.txt");
    EXPECT_EQ(platform.alertTitles(), QStringList({"List has been saved"}));
    EXPECT_EQ(platform.alerts[0].text, "This list has been saved to " + out("list.txt") + ".");

    platform.alerts.clear();
    // No save answer is queued this time, so the panel reads as cancelled.
    c().saveList();  // the panel cancelled: nothing more
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(SaveMessagesTest, MessageTextFileIsUtf16WithOneByteOrderMark)
{
    addWithId(12);
    addAttachment(12, "a.pdf", 3, "pdf");
    addAttachment(12, "b.txt", 0, "text");
    addWithId(40, "2024-01-04 10:00:00");
    addTags(12);
    list({12, 40});
    c().resultRows[0].emailDate = "2024-01-03 10:15:00*";
    c().resultRows[1].emailDate = "2024-01-04 10:00:00";
    platform.alertAnswers.enqueue(1);  // "No": bodies stay whole
    platform.saveAnswers.enqueue(out("all.txt"));
    c().saveAll();
    const QString first = "ID: 12\nDATE: 2024-01-03 10:15:00\nFROM: ann\nTO: bob\nSUBJECT: Hi\nMAILBOX: INBOX\n\n"
                          "Body of message\n\n";
    const QString second = "ID: 40\nDATE: 2024-01-04 10:00:00\nFROM: ann\nTO: bob\nSUBJECT: Hi\nMAILBOX: INBOX\n\n"
                           "Body of message\n\n";
    // Unlike the list, the text file's DATE comes from the stored row, since the star added to the
    // displayed date is absent; attachment names follow their message, each with a blank line, and
    // a single byte order mark opens the file.
    EXPECT_EQ(readAll(out("all.txt")),
              QByteArray("\xFF\xFE") + utf16(first) + utf16("a.pdf\n\n") + utf16("b.txt\n\n") + utf16(second));
    EXPECT_EQ(platform.alertTitles(), QStringList({"Strip Quoted Messages", "The email in the list has been saved"}));
    EXPECT_EQ(platform.alerts[1].text, "The email in the list has been saved to the text file " + out("all.txt") + ".");
    // Autocommit back on means that the read transaction opened for the save was ended.
    EXPECT_EQ(sqlite3_get_autocommit(c().archiveDb.handle()), 1);

    platform.alerts.clear();
    // Indexes are list positions, so 1 selects the message with id 40.
    select({1});
    platform.alertAnswers.enqueue(0);
    platform.saveAnswers.enqueue(out("one.txt"));
    c().saveSelected();
    EXPECT_EQ(readAll(out("one.txt")), QByteArray("\xFF\xFE") + utf16(second));
    EXPECT_EQ(platform.alertTitles(), QStringList({"Strip Quoted Messages", "Email has been saved"}));
    // The strip choice does not outlast the save: the flag reads 0 afterwards.
    EXPECT_EQ(c().stripQuotedReplies, 0);
}

TEST_F(SaveMessagesTest, CancelToStripQuotedEndsBeforeTheSavePanel)
{
    addWithId(1);
    list({1});
    // Answer 2 cancels the prompt, so no save panel follows.
    platform.alertAnswers.enqueue(2);
    c().saveAll();
    EXPECT_TRUE(platform.savePanels.isEmpty());
}

TEST_F(SaveMessagesTest, AFailedQueryEndsTheReadTransaction)
{
    addWithId(1);
    list({1});
    // Dropping the attachments table makes the attachment query fail after the message rows were
    // read.
    ASSERT_EQ(c().archiveDb.exec("DROP TABLE attachments"), SQLITE_OK);
    platform.saveAnswers.enqueue(out("x.txt"));
    c().saveAll();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Strip Quoted Messages", "SQL Error"}));
    EXPECT_EQ(sqlite3_get_autocommit(c().archiveDb.handle()), 1);
    // Besides the SQL alert, the transaction must be closed and the progress panel hidden.
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

TEST_F(SaveMessagesTest, RawSourcesAreTheirStoredBytesAndAnUnopenableFileIsReported)
{
    addWithId(1);
    addWithId(2);
    addWithId(3);
    // Eight-bit, backslash, quote and control bytes must all reach the file untouched.
    const QByteArray eightBit = "From: a\n\nsay \\\"caf\xE9\\\" \x01 end";
    addRaw(1, eightBit);
    addRaw(3, "From: c\n\nthird");
    list({1, 2, 3});
    platform.saveAnswers.enqueue(out("raw.txt"));
    c().saveOrigAll();
    // Message 2 has no raw source and adds nothing, not even a blank line.
    EXPECT_EQ(readAll(out("raw.txt")), eightBit + "\n\n" + "From: c\n\nthird\n\n");
    EXPECT_EQ(platform.alertTitles(), QStringList({"Raw source email has been saved"}));

    platform.alerts.clear();
    // Index 2 is the message with id 3.
    select({2});
    platform.saveAnswers.enqueue(out("raw.txt"));
    c().saveOrigSelected();
    EXPECT_EQ(readAll(out("raw.txt")), "From: c\n\nthird\n\n");

    platform.alerts.clear();
    // A path inside folders that do not exist makes the open fail, which is reported apart from a
    // failed write.
    platform.saveAnswers.enqueue(out("missing/folder/raw.txt"));
    c().saveOrigAll();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Can't open file"}));
    EXPECT_EQ(platform.alerts[0].text, "Couldn't open " + out("missing/folder/raw.txt"));
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

TEST_F(SaveMessagesTest, AFileThatCannotBeWrittenOutIsReportedInsteadOfSaved)
{
    // Every write to this device fails as on a full disk; the data would stay in a buffer until the close.
    const QString full = QStringLiteral("/dev/full");
    // Where the device is absent, the test is skipped rather than failed.
    if (!QFile::exists(full)) GTEST_SKIP() << "no /dev/full";
    addWithId(1);
    addRaw(1, "From: a\n\nbody");
    list({1});
    select({0});
    // Each save entry point is called through a member pointer, together with the alert titles it
    // must show.
    struct Case { const char* what; void (VelloranController::*save)(); QStringList alerts; };
    const Case cases[] = {
        {"list", &VelloranController::saveList, {"Can't open file"}},
        {"texts", &VelloranController::saveAll, {"Strip Quoted Messages", "Can't open file"}},
        {"selected texts", &VelloranController::saveSelected, {"Strip Quoted Messages", "Can't open file"}},
        {"raw sources", &VelloranController::saveOrigAll, {"Can't open file"}},
        {"selected raw sources", &VelloranController::saveOrigSelected, {"Can't open file"}},
    };
    for (const Case& k : cases) {
        platform.alerts.clear();
        // Clearing the queued answers keeps an unused "No" from one case from answering the next
        // case's prompt.
        platform.alertAnswers.clear();
        platform.alertAnswers.enqueue(1);  // "No" to stripping quoted replies
        platform.saveAnswers.enqueue(full);
        (c().*k.save)();
        EXPECT_EQ(platform.alertTitles(), k.alerts) << k.what;
        // value() gives an empty alert when the expected one is missing, so the check fails
        // instead of reading past the list.
        EXPECT_EQ(platform.alerts.value(k.alerts.size() - 1).text, "Couldn't write " + full) << k.what;
        EXPECT_EQ(platform.alerts.value(k.alerts.size() - 1).style, AlertStyle::Critical) << k.what;
        EXPECT_FALSE(c().ProgressPanel->isVisible()) << k.what;
        EXPECT_EQ(sqlite3_get_autocommit(c().archiveDb.handle()), 1) << k.what;
        EXPECT_EQ(c().stripQuotedReplies, 0) << k.what;
    }
}

TEST_F(SaveMessagesTest, AnAttachmentFileThatCannotBeWrittenOutEndsTheSave)
{
    addWithId(1);
    addWithId(2);
    addAttachment(1, "small.txt", 0, "small");
    addAttachment(1, "big.bin", 200000, QByteArray(200000, 'x'));
    addAttachment(2, "later.txt", 0, "later");
    list({1, 2});
    select({0, 1});
    const QString folder = answerFolderPanel();
    {
        // While this limit is in scope, the 200000-byte attachment cannot be written, but the
        // small one can.
        const FileSizeLimit limit(64 * 1024);
        c().saveAllAttachments();
    }
    EXPECT_EQ(platform.alertTitles(), QStringList({"Can't open file"}));
    // The save stops at the first failed file: the earlier file stays, and the later message is
    // never reached.
    EXPECT_EQ(platform.alerts.value(0).text, "Couldn't write " + folder + "/1_big.bin");
    EXPECT_EQ(readAll(folder + "/1_small.txt"), "small");
    EXPECT_FALSE(QFile::exists(folder + "/2_later.txt"));
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

TEST_F(SaveMessagesTest, AttachmentFilesGetFreeNamesAndTheirStoredBytes)
{
    addWithId(12);
    addWithId(40);
    const QByteArray binary("\x00\xFF\x10pdf", 6);
    addAttachment(12, "report.pdf", 6, binary);
    addAttachment(12, "README", 0, QString::fromUtf8("caf\xC3\xA9").toUtf8());
    addAttachment(12, "one.bin", 1, "\xE9");  // a single byte keeps its byte
    addAttachment(12, "old.txt", 1, "aGVs\nbG8=");  // Base64 text of older files
    addAttachment(12, "htmlversion.html", 0, "<p>", "text/html");
    addAttachment(12, "attachment2.html", 0, "<p>", "text/html");
    addAttachment(12, "page.html", 0, "<p>page</p>", "text/html");
    addAttachment(12, "HTMLVERSION.html", 0, "<p>upper</p>", "text/html");
    addAttachment(12, "../../escape.txt", 0, "inside");
    addAttachment(40, "report.pdf", 3, "xyz");
    list({12, 40});
    select({0, 1});
    const QString folder = answerFolderPanel();
    c().saveAllAttachments();
    ASSERT_EQ(platform.openPanels.size(), 1);
    EXPECT_TRUE(platform.openPanels[0].chooseFolders);
    EXPECT_FALSE(platform.openPanels[0].chooseFiles);
    EXPECT_EQ(platform.alertTitles(), QStringList({"Attachments Saved"}));
    EXPECT_EQ(readAll(folder + "/12_report.pdf"), binary);
    EXPECT_EQ(readAll(folder + "/12_README"), "caf\xC3\xA9");
    EXPECT_EQ(readAll(folder + "/12_one.bin"), "\xE9");
    EXPECT_EQ(readAll(folder + "/12_old.txt"), "hello");
    EXPECT_EQ(readAll(folder + "/12_page.html"), "<p>page</p>");
    EXPECT_EQ(readAll(folder + "/12_HTMLVERSION.html"), "<p>upper</p>");
    EXPECT_EQ(readAll(folder + "/12_.._.._escape.txt"), "inside");
    EXPECT_EQ(readAll(folder + "/40_report.pdf"), "xyz");
    // Lower-case "htmlversion.html" and "attachment2.html" are not written, while the upper-case
    // and other HTML names are, so the match is case-sensitive.
    EXPECT_FALSE(QFile::exists(folder + "/12_htmlversion.html"));
    EXPECT_FALSE(QFile::exists(folder + "/12_attachment2.html"));
    // The "../" parts are flattened into the name, so nothing lands outside the chosen folder.
    EXPECT_FALSE(QFile::exists(home.file("escape.txt")));

    // A second and a third save into the same folder take the next free names; nothing is overwritten.
    select({0});
    // Each new round inserts "_n" before the extension, or at the end of a name without one.
    for (int round = 2; round <= 3; ++round) {
        platform.openAnswers.enqueue({folder});
        c().saveAllAttachments();
        EXPECT_EQ(readAll(folder + QStringLiteral("/12_report_%1.pdf").arg(round)), binary);
        EXPECT_EQ(readAll(folder + QStringLiteral("/12_README_%1").arg(round)), "caf\xC3\xA9");
    }
    EXPECT_EQ(readAll(folder + "/12_report.pdf"), binary);
}

TEST_F(SaveMessagesTest, AttachmentsWithNamesTooLongForAFolderEntryAreAllWritten)
{
    const QString longLatin = QString(300, 'L') + ".pdf";
    const QString longAccented = QString::fromUtf8("\xC3\xA9").repeated(200) + ".txt";
    addWithId(12);
    addWithId(40);
    addWithId(41);
    addAttachment(12, longLatin, 3, "pdf");
    addAttachment(12, "after.txt", 0, "after");
    addAttachment(40, longAccented, 0, "accented");
    addAttachment(41, "last.txt", 0, "last");
    list({12, 40, 41});
    select({0, 1, 2});
    QString folder;
    // Both rounds answer the same "saved" folder, and mkpath leaves an existing folder as it is,
    // so round two meets every name already taken.
    for (int round = 1; round <= 2; ++round) {
        platform.alerts.clear();
        folder = answerFolderPanel();
        c().saveAllAttachments();
        EXPECT_EQ(platform.alertTitles(), QStringList({"Attachments Saved"})) << round;
    }
    const QString suffix = QStringLiteral("_2");
    for (const QString& s : {QString(), suffix}) {
        // The expected names come from fittedFileName itself with the "12_" and "40_" prefixes,
        // since both names pass 255 bytes.
        EXPECT_EQ(readAll(folder + "/" + fittedFileName("12_" + longLatin, s)), "pdf") << s.toStdString();
        EXPECT_EQ(readAll(folder + "/" + fittedFileName("40_" + longAccented, s)), "accented") << s.toStdString();
        EXPECT_EQ(readAll(folder + "/12_after" + s + ".txt"), "after");
        EXPECT_EQ(readAll(folder + "/41_last" + s + ".txt"), "last");
    }
    // Four attachments per round over two rounds make eight files, so none was lost to a name
    // collision.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 8);
    for (const QString& name : QDir(folder).entryList(QDir::Files)) EXPECT_LE(name.toUtf8().size(), 255);
}

TEST_F(SaveMessagesTest, AttachmentsSavedIsToldOnlyWhenTheLastMessageHadAttachmentRows)
{
    addWithId(1);
    addWithId(2);
    addAttachment(1, "a.txt", 0, "a");
    list({1, 2});
    select({0, 1});
    const QString folder = answerFolderPanel();
    c().saveAllAttachments();
    // The last message has no attachment rows, so no "Attachments Saved" alert is shown even
    // though the file was written.
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_EQ(readAll(folder + "/1_a.txt"), "a");

    // A file that cannot be created stops the save with its path.
    platform.openAnswers.enqueue({home.file("no/such/folder")});
    select({0});
    c().saveAllAttachments();
    EXPECT_EQ(platform.alertTitles(), QStringList({"Can't open file"}));
    // The alert names the full path of the file that could not be created.
    EXPECT_EQ(platform.alerts[0].text, "Couldn't open " + home.file("no/such/folder") + "/1_a.txt");
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

}  // namespace
