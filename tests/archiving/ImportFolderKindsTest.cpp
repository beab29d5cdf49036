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

    QProcess velloran;
    startScheduled(velloran, home);
    ASSERT_TRUE(velloran.waitForFinished(kHangGuardMs));
    EXPECT_EQ(velloran.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(velloran.exitCode(), 0);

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
