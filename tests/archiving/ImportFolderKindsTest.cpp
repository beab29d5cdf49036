// The files a person really keeps in an import folder, through a real scheduled run with the delete on: body
// lines shaped like envelope lines, notes that look like mail, a byte order mark, a message too large to keep,
// names that differ by colons, look-alike messages that are not the same, and a folder below one named
// "Attachments". Every file that goes is given back line by line by the raw sources the archive holds; every
// message is stored; notes are neither stored nor deleted.
#include "HangGuard.h"
#include "LocalZone.h"
#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "ScheduledRun.h"
#include "TestHome.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSet>

namespace {

QByteArray message(const QByteArray& subject, const QByteArray& body, const QByteArray& extra = {})
{
    return "From: Ann <ann@example.org>\nTo: reader@example.com\nSubject: " + subject +
           "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\nMessage-ID: <" + subject.toHex() + "@example.org>\n" + extra +
           "\n" + body;
}

QByteArray invoiceBody(const QByteArray& title)
{
    return "<html><head><style>" + QByteArray(600, 'x') + "</style></head><body>" + title + "</body></html>\n";
}

const QByteArray kMultipart = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n";

QByteArray scanBody(const QByteArray& page)
{
    return "--b\nContent-Type: application/pdf; name=\"scan.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
           ("%PDF-1.4 " + page).toBase64() + "\n--b--\n";
}

}  // namespace

TEST(ImportFolderKinds, EveryMessageIsStoredAndOnlyWholeMailGoes)
{
    LocalZone zone("UTC0");
    TestHome home;
    const QString dbPath = home.file("archive.db");
    // The Mail store's rule for its own attachment folders is no rule for the import folder's own path.
    const QString folder = home.file("Attachments/incoming");
    const QByteArray envelopeA = "From ann@example.org Mon Jul  1 10:00:00 2024";
    const QByteArray envelopeB = "From bob@example.org Tue Jul  2 10:00:00 2024";
    const QByteArray patch = "From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001\n"
                             "From: Dev <dev@example.org>\nDate: Mon, 1 Jul 2024 10:00:00 +0000\n"
                             "Subject: [PATCH] Fix the build\n\n---\n main.c | 2 +-\n";
    const QByteArray patchBody = "Here is the fix.\n\n" + patch;
    struct Entry {
        QString name;
        QByteArray bytes;
        QStringList subjects;       // of the messages it holds
        bool goes;
        QList<QByteArray> envelopes;  // its envelope lines, which no raw source holds
        QString kept = {};          // why it stays, as the store log says
        QByteArray keptLine = {};   // the line that starts the message the reason names
    };
    const Entry entries[] = {
        {"ops.mbox",
         envelopeA + "\n" +
             message("Backup report", "Report:\n\nFrom Mon Jul  1 10:00:00 UTC 2024 until Tue Jul  2 08:00:00 UTC "
                                      "2024 the backup job failed.\nDetails: see the log\n") +
             "\n" + envelopeB + "\n" + message("Ops second", "All well.\n"),
         {"Backup report", "Ops second"}, true, {envelopeA, envelopeB}},
        // A forward that quotes a whole message as it came is split there, and stays for a person to look at.
        {"forward.mbox",
         envelopeA + "\n" +
             message("Fwd: Hello", "See below.\n\n-------- Forwarded Message --------\n"
                                   "From someone@example.net Mon Jan  1 00:00:00 2001\nSubject: Hello\n"
                                   "Date: Mon, 1 Jan 2001 00:00:00 +0000\n\nOriginal text.\n"),
         {"Fwd: Hello", "Hello"}, false, {envelopeA}, "its message 2, at byte %1, has no empty line before it",
         "From someone@example.net Mon Jan  1 00:00:00 2001"},
        {"patch.mbox",
         envelopeA + "\n" + message("Patch", patchBody, "Content-Length: " + QByteArray::number(patchBody.size()) + "\n") +
             "\n" + envelopeB + "\n" + message("After the patch", "Thanks.\n"),
         {"Patch", "After the patch"}, true, {envelopeA, envelopeB}},
        {"bom.eml", "\xEF\xBB\xBF" + message("Byte order mark", "Saved by an editor.\n"), {"Byte order mark"}, true, {}},
        {"odd.mbox",
         envelopeA + "\n" + message("Odd first", "Text.\n") + "\n" + envelopeB +
             "\nNote: this looks like a field\nbut this line is none.\n",
         {"Odd first"}, false, {}, "its message 2, at byte %1, does not start with a header block", envelopeB},
        {"diary.txt", "From Paris Mon Jul  1 10:00 2024\nDear diary,\n\nwe arrived late.\n", {}, false, {}},
        {"post.md", "Title: Our trip\nDate: 2024-07-01\nTags: travel\nAuthor: Ann\n\nWe went north.\n", {}, false, {}},
        {"contacts.yaml", "from: ann@example.org\nto: bob@example.org\nsubject: Lunch on Friday\n", {}, false, {}},
        // Names that differ by colons are each read as themselves.
        {"a", message("Plain a", "First.\n"), {"Plain a"}, true, {}},
        {"a:::::b.eml", message("A colons B", "Second.\n"), {"A colons B"}, true, {}},
        {"note", message("Plain note", "Third.\n"), {"Plain note"}, true, {}},
        {"note:", message("Note colon", "Fourth.\n"), {"Note colon"}, true, {}},
        {"box", envelopeA + "\n" + message("Box plain", "Fifth.\n"), {"Box plain"}, true, {envelopeA}},
        {"box:", envelopeA + "\n" + message("Box colon", "Sixth.\n"), {"Box colon"}, true, {envelopeA}},
        // Same sender, recipient and second, the same first 600 body characters: two invoices, not one.
        {"invoice-1001.eml", message("Invoice #1001 paid", invoiceBody("Invoice #1001 paid")), {"Invoice #1001 paid"}, true, {}},
        {"invoice-1002.eml", message("Invoice #1002 OVERDUE", invoiceBody("Invoice #1002 OVERDUE")),
         {"Invoice #1002 OVERDUE"}, true, {}},
        // Two scans with empty bodies and different pages.
        {"scan-1.eml", message("Scan", scanBody("page one"), kMultipart), {"Scan"}, true, {}},
        {"scan-2.eml", message("Scan 2", scanBody("page two"), kMultipart), {"Scan 2"}, true, {}},
    };
    for (const Entry& e : entries) home.write("Attachments/incoming/" + e.name, e.bytes);
    // One message too large to keep, between two that are archived; the file stays, and the log says which.
    const QByteArray beforeHuge = envelopeA + "\n" + message("Before the huge one", "x\n") + "\n";
    {
        QFile f(folder + "/huge.mbox");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(beforeHuge + envelopeB + "\nSubject: huge\n");
        ASSERT_TRUE(f.resize(f.size() + (qint64(300) << 20)));  // takes no disk space
        ASSERT_TRUE(f.seek(f.size()));
        f.write("\n\n" + envelopeA + "\n" + message("After the huge one", "y\n"));
    }
    saveImportSettings(dbPath, folder);

    EXPECT_TRUE(scheduledRunSucceeds(home));

    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    QList<QByteArray> rawSources;
    QSet<QString> subjects;
    QString bomFrom;
    db.exec("SELECT subj_fld, orig_fld, from_fld FROM email JOIN origemail USING(id)", [&](const Row& r) {
        const QString subject = QString::fromUtf8(r.bytes(0));
        subjects << subject;
        rawSources << r.bytes(1);
        if (subject == "Byte order mark") bomFrom = QString::fromUtf8(r.bytes(2));
        return 0;
    });
    QSet<QString> wanted{"Before the huge one", "After the huge one"};
    for (const Entry& e : entries)
        for (const QString& s : e.subjects) wanted << s;
    EXPECT_EQ(subjects, wanted);
    EXPECT_EQ(rawSources.size(), wanted.size());  // no message was cut out of another
    EXPECT_EQ(bomFrom, "Ann <ann@example.org>");

    const QString log = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
    for (const Entry& e : entries) {
        const QString path = folder + "/" + e.name;
        const bool gone = !QFile::exists(path);
        EXPECT_EQ(gone, e.goes) << e.name.toStdString();
        if (gone) {
            // The mark is no part of the message; every other line is in a stored raw source.
            QByteArray text = e.bytes;
            if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
            for (const QByteArray& line : text.split('\n')) {
                if (line.isEmpty() || e.envelopes.contains(line)) continue;
                const bool kept = std::any_of(rawSources.begin(), rawSources.end(),
                                              [&](const QByteArray& raw) { return raw.contains(line + "\n"); });
                EXPECT_TRUE(kept) << e.name.toStdString() << ": " << line.toStdString();
            }
            continue;
        }
        EXPECT_EQ(fileBytes(path), e.bytes) << e.name.toStdString();
        if (e.subjects.isEmpty()) {
            // A note: not read as mail, named in the log, nothing of it stored.
            EXPECT_TRUE(log.contains("Passed over, not mail: " + path + "\n")) << e.name.toStdString();
            const QByteArray firstLine = e.bytes.left(e.bytes.indexOf('\n'));
            for (const QByteArray& raw : std::as_const(rawSources)) EXPECT_FALSE(raw.contains(firstLine)) << e.name.toStdString();
        } else {
            const qsizetype at = e.bytes.indexOf(e.keptLine);
            EXPECT_TRUE(log.contains("Kept in the import folder: " + path + " (" + e.kept.arg(at) + ")\n"))
                << log.toStdString();
        }
    }
    EXPECT_TRUE(QFile::exists(folder + "/huge.mbox"));
    EXPECT_TRUE(log.contains(QStringLiteral("Kept in the import folder: %1/huge.mbox (its message 2, at byte %2, was "
                                            "skipped: it is longer than 256 MB)\n")
                                 .arg(folder)
                                 .arg(beforeHuge.size())))
        << log.toStdString();
}

namespace {

// A message whose last body line tells that it came whole.
QByteArray wholeMessage(const QByteArray& subject, const QByteArray& before = {})
{
    return message(subject, subject + " text.\n" + before + "End of " + subject + ".\n");
}

// Python's mailbox module writing a file as mail programs do. Answers once the script says "ready", when it has
// done its first part; finishWriter lets it do the rest.
bool startWriter(QProcess& writer, const QString& script, const QStringList& arguments)
{
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start("python3", QStringList{"-c", script} + arguments);
    if (!writer.waitForStarted(kHangGuardMs)) return false;
    while (!writer.canReadLine())
        if (!writer.waitForReadyRead(kHangGuardMs)) return false;
    return writer.readLine() == "ready\n";
}

bool finishWriter(QProcess& writer)
{
    writer.write("go\n");
    writer.closeWriteChannel();
    return writer.waitForFinished(kHangGuardMs) && writer.exitStatus() == QProcess::NormalExit &&
           writer.exitCode() == 0;
}

const char* const kPythonMessage =
    "def message(subject, hour):\n"
    "    return ('From: Ann <ann@example.org>\\nTo: reader@example.com\\nSubject: %s\\n'\n"
    "            'Date: Mon, 01 Jul 2024 %02d:00:00 +0000\\nMessage-ID: <%s@example.org>\\n\\n'\n"
    "            '%s text.\\nFrom the station, walk north.\\nEnd of %s.\\n'\n"
    "            % (subject, hour, subject.replace(' ', '.'), subject, subject))\n";

// Appends to an mbox file under its locks (a NAME.lock file and an fcntl lock), as a mail program does, and
// holds them between its two parts.
const QString kAppender = QString(kPythonMessage) +
                          "import mailbox, sys\n"
                          "box = mailbox.mbox(sys.argv[1])\n"
                          "box.lock()\n"
                          "for n in range(1, 4): box.add(message('Inbox %d' % n, n))\n"
                          "box.flush()\n"
                          "print('ready', flush=True)\n"
                          "sys.stdin.readline()\n"
                          "for n in range(4, 7): box.add(message('Inbox %d' % n, n))\n"
                          "box.flush()\n"
                          "box.unlock()\n"
                          "box.close()\n";

// Copies a file, stalling half way with the copy open for writing.
const char* const kCopier = "import sys\n"
                            "data = open(sys.argv[1], 'rb').read()\n"
                            "cut = int(sys.argv[3])\n"
                            "out = open(sys.argv[2], 'wb')\n"
                            "out.write(data[:cut])\n"
                            "out.flush()\n"
                            "print('ready', flush=True)\n"
                            "sys.stdin.readline()\n"
                            "out.write(data[cut:])\n"
                            "out.close()\n";

// Writes an MMDF file as Python's mailbox module does: an envelope line after each opening separator.
const QString kMmdfWriter = QString(kPythonMessage) +
                            "import mailbox, sys\n"
                            "box = mailbox.MMDF(sys.argv[1])\n"
                            "for n in range(1, 3): box.add(message('Python MMDF %d' % n, n))\n"
                            "box.close()\n";

QByteArray withUnixLineEnds(QByteArray text) { return text.replace("\r\n", "\n").replace('\r', '\n'); }

}  // namespace

// Mail files as real programs write them, and files that programs are still writing, through two real scheduled
// runs with the delete on; the writers finish between the runs. Every message is stored once and whole; a file
// goes only once every line of it is in the archive; the files being written are neither read nor deleted by the
// first run; a file whose messages follow each other without an empty line stays, and the log says where.
TEST(ImportFolderKinds, FilesOfRealProgramsAndFilesBeingWritten)
{
    LocalZone zone("UTC0");
    TestHome home;
    const QString dbPath = home.file("archive.db");
    const QString folder = home.file("Import");
    const QByteArray envelopeA = "From ann@example.org Mon Jul  1 10:00:00 2024";
    const QByteArray envelopeB = "From bob@example.org Tue Jul  2 10:00:00 2024";
    const QByteArray envelopeC = "From cid@example.org Wed Jul  3 10:00:00 2024";
    const QByteArray dashA = "From - Mon Jul  1 10:00:00 2024";
    const QByteArray dashB = "From - Tue Jul  2 10:00:00 2024";
    const QByteArray unknownA = "From ???@??? Mon Jul  1 10:00:00 2024";
    const QByteArray unknownB = "From ???@??? Tue Jul  2 10:00:00 2024";
    const QByteArray uucp = "From uucp Tue Jul  2 10:00:00 2024 remote from hosta";
    const QByteArray forwardedEnvelope = "From someone@example.net Mon Jan  1 00:00:00 2001";
    const QByteArray separator = "\x01\x01\x01\x01";
    struct Entry {
        QString name;
        QByteArray bytes;
        QStringList subjects;         // of the messages it holds; each has an "End of" line but the first two
        bool goes;
        QList<QByteArray> envelopes;  // lines that no raw source holds
        qsizetype keptAt = -1;        // where a message without an empty line before it starts, for the log
    };
    const QByteArray joined = envelopeA + "\n" + wholeMessage("Joined one") + envelopeB + "\n" +
                              wholeMessage("Joined two") + envelopeC + "\n" + wholeMessage("Joined three");
    const QByteArray forward =
        envelopeA + "\n" +
        message("Fwd: Hello", "See below.\n-------- Forwarded Message --------\n" + forwardedEnvelope +
                                  "\nFrom: Someone <someone@example.net>\nSubject: Hello\n"
                                  "Date: Mon, 1 Jan 2001 00:00:00 +0000\n\nHello text.\nEnd of Hello.\n");
    const QByteArray macBox = envelopeA + "\r" + wholeMessage("Mac one").replace('\n', '\r') + "\r" + envelopeB + "\r" +
                              wholeMessage("Mac two").replace('\n', '\r');
    const Entry entries[] = {
        {"joined.mbox", joined, {"Joined one", "Joined two", "Joined three"}, false, {}, joined.indexOf(envelopeB)},
        {"dash.mbox", dashA + "\n" + wholeMessage("Dash one") + dashB + "\n" + wholeMessage("Dash two"),
         {"Dash one", "Dash two"}, false, {}, dashA.size() + 1 + wholeMessage("Dash one").size()},
        {"unknown.mbox", unknownA + "\n" + wholeMessage("Unknown one") + unknownB + "\n" + wholeMessage("Unknown two"),
         {"Unknown one", "Unknown two"}, false, {}, unknownA.size() + 1 + wholeMessage("Unknown one").size()},
        {"forward.mbox", forward, {"Fwd: Hello", "Hello"}, false, {}, forward.indexOf(forwardedEnvelope)},
        {"uucp.mbox",
         envelopeA + "\n" + wholeMessage("Before UUCP") + "\n" + uucp +
             "\n>From bob Tue Jul  2 09:00:00 2024 remote from hostb\n" + wholeMessage("Via UUCP"),
         {"Before UUCP", "Via UUCP"}, true, {envelopeA, uucp}},
        {"mutt.mmdf",
         separator + "\n" +
             wholeMessage("MMDF one", envelopeC + "\nSubject: not a message\n\nFrom the station, walk north.\n") +
             separator + "\n" + separator + "\n" + wholeMessage("MMDF two") + separator + "\n",
         {"MMDF one", "MMDF two"}, true, {separator}},
        {"blank-start.mbox",
         "\n" + envelopeA + "\n" + wholeMessage("Blank start one") + "\n" + envelopeB + "\n" +
             wholeMessage("Blank start two"),
         {"Blank start one", "Blank start two"}, true, {envelopeA, envelopeB}},
        {"classic-mac.mbox", macBox, {"Mac one", "Mac two"}, true, {envelopeA, envelopeB}},
        {"classic-mac-message", wholeMessage("Mac message").replace('\n', '\r'), {"Mac message"}, true, {}},
    };
    for (const Entry& e : entries) home.write("Import/" + e.name, e.bytes);
    QProcess mmdfWriter;
    mmdfWriter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mmdfWriter.start("python3", {"-c", kMmdfWriter, folder + "/python.mmdf"});
    ASSERT_TRUE(mmdfWriter.waitForFinished(kHangGuardMs));
    ASSERT_EQ(mmdfWriter.exitCode(), 0);
    const QByteArray pythonMmdf = fileBytes(folder + "/python.mmdf");
    ASSERT_TRUE(pythonMmdf.startsWith(separator + "\nFrom MAILER-DAEMON ")) << pythonMmdf.toStdString();

    // Two programs at work in the folder: one appends under its locks, one is copying a file and stalls.
    QByteArray copied;
    for (const char* subject : {"Copy one", "Copy two", "Copy three", "Copy four"})
        copied += envelopeA + "\n" + wholeMessage(subject) + "\n";
    const QString copySource = home.write("Elsewhere/copy.mbox", copied);
    QProcess appender;
    ASSERT_TRUE(startWriter(appender, kAppender, {folder + "/inbox.mbox"}));
    QProcess copier;
    const qsizetype cut = copied.indexOf("Copy two text.") + 5;
    ASSERT_TRUE(startWriter(copier, kCopier, {copySource, folder + "/copy.mbox", QString::number(cut)}));
    const QStringList written = {"inbox.mbox", "copy.mbox"};
    QStringList writtenSubjects = {"Copy one", "Copy two", "Copy three", "Copy four"};
    for (int n = 1; n <= 6; ++n) writtenSubjects << QStringLiteral("Inbox %1").arg(n);
    saveImportSettings(dbPath, folder);

    const auto runOnce = [&] {
        EXPECT_TRUE(scheduledRunSucceeds(home));
    };
    const auto storedSubjects = [&] {
        QMap<QString, int> counts;
        Database db;
        EXPECT_EQ(db.open(dbPath), SQLITE_OK);
        db.exec("SELECT subj_fld FROM email", [&](const Row& r) {
            counts[QString::fromUtf8(r.bytes(0))] += 1;
            return 0;
        });
        return counts;
    };

    runOnce();
    const QString firstLog = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
    // Neither written file was read, nor deleted; the log names both.
    const QMap<QString, int> afterFirst = storedSubjects();
    for (const QString& subject : writtenSubjects) EXPECT_FALSE(afterFirst.contains(subject)) << subject.toStdString();
    for (const QString& name : written) {
        EXPECT_TRUE(QFile::exists(folder + "/" + name)) << name.toStdString();
        EXPECT_TRUE(firstLog.contains("Kept in the import folder: " + folder + "/" + name + " (another program"))
            << name.toStdString() << "\n" << firstLog.toStdString();
    }
    ASSERT_TRUE(finishWriter(appender));
    ASSERT_TRUE(finishWriter(copier));
    ASSERT_EQ(fileBytes(folder + "/copy.mbox"), copied);
    const QByteArray inbox = fileBytes(folder + "/inbox.mbox");
    runOnce();

    // Every message once, and whole.
    QStringList wanted = writtenSubjects + QStringList{"Python MMDF 1", "Python MMDF 2"};
    for (const Entry& e : entries) wanted += e.subjects;
    const QMap<QString, int> stored = storedSubjects();
    EXPECT_EQ(QStringList(stored.keys()), [&] {
        QStringList sorted = wanted;
        sorted.sort();
        return sorted;
    }());
    for (auto it = stored.begin(); it != stored.end(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    QList<QByteArray> rawSources;
    {
        Database db;
        ASSERT_EQ(db.open(dbPath), SQLITE_OK);
        db.exec("SELECT subj_fld, orig_fld FROM email JOIN origemail USING(id)", [&](const Row& r) {
            rawSources << r.bytes(1);
            const QString subject = QString::fromUtf8(r.bytes(0));
            if (subject != "Fwd: Hello") {
                EXPECT_TRUE(r.bytes(1).contains("\nEnd of " + r.bytes(0) + ".\n")) << subject.toStdString();
            }
            return 0;
        });
    }

    // A file that went is in the archive line by line; one that stays is as it was, and the log said why.
    const auto inArchive = [&](const QByteArray& line) {
        return std::any_of(rawSources.begin(), rawSources.end(),
                           [&](const QByteArray& raw) { return raw.contains(line + "\n"); });
    };
    struct Gone {
        QString name;
        QByteArray bytes;
        QList<QByteArray> envelopes;
    };
    std::vector<Gone> gone = {{"python.mmdf", pythonMmdf, {separator}},
                              {"inbox.mbox", inbox, {}},
                              {"copy.mbox", copied, {envelopeA}}};
    for (const Entry& e : entries) {
        const QString path = folder + "/" + e.name;
        EXPECT_EQ(!QFile::exists(path), e.goes) << e.name.toStdString();
        if (e.goes) {
            gone.push_back({e.name, e.bytes, e.envelopes});
            continue;
        }
        EXPECT_EQ(fileBytes(path), e.bytes) << e.name.toStdString();
        EXPECT_TRUE(firstLog.contains(QStringLiteral("Kept in the import folder: %1 (its message 2, at byte %2, has no "
                                                "empty line before it)\n")
                                     .arg(path)
                                     .arg(e.keptAt)))
            << e.name.toStdString() << "\n" << firstLog.toStdString();
    }
    for (const Gone& g : gone) {
        EXPECT_FALSE(QFile::exists(folder + "/" + g.name)) << g.name.toStdString();
        for (const QByteArray& line : withUnixLineEnds(g.bytes).split('\n')) {
            if (line.isEmpty() || g.envelopes.contains(line) || line.startsWith("From MAILER-DAEMON ")) continue;
            EXPECT_TRUE(inArchive(line)) << g.name.toStdString() << ": " << line.toStdString();
        }
    }
}
