#include "archiving/MailFileKind.h"

#include "TestHome.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kHeaders = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Hi\n"
                            "Date: Tue, 02 Jan 2024 10:00:00 +0000\n\nHello.\n";

// The bytes of a literal, NULs included, without the terminating one.
template <std::size_t N>
QByteArray bytesOf(const char (&literal)[N])
{
    return QByteArray(literal, qsizetype(N - 1));
}

const char* kindName(MailFileKind k)
{
    switch (k) {
    case MailFileKind::NotMail: return "not mail";
    case MailFileKind::Message: return "message";
    case MailFileKind::Mbox: return "mbox";
    }
    return "?";
}

}  // namespace

// A file is mail by its name (.eml, .emlx, any letter case), by an envelope line followed by a message's header
// block, or by a header block that holds a field only mail has (From with an address, Received, Return-Path,
// Message-ID, named as mail programs write them); nothing else is.
TEST(MailFileKind, NameOrStartTellsMailFromEverythingElse)
{
    const QByteArray jpeg = bytesOf("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\r\n\r\nFrom: x\n\n");
    const QByteArray bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        QByteArray start;
        MailFileKind want;
    };
    const Case cases[] = {
        {"message.eml", "anything at all", MailFileKind::Message},
        {"Report.EML", "Subject: Report\n\nbody\n", MailFileKind::Message},
        {"1.emlx", "163\n" + kHeaders, MailFileKind::Message},
        {"12.partial.EMLX", "", MailFileKind::Message},
        {"saved message", kHeaders, MailFileKind::Message},
        {"1700000000.M1P2.host,S=123:2,S", "Return-Path: <a@example.org>\nDelivered-To: b@example.org\n"
                                           "Received: from a\n\tby b; Tue, 2 Jan 2024 10:00:00 +0000\n\nx\n",
         MailFileKind::Message},
        {"crlf.txt", "Received: from a by b\r\nFrom: a@example.org\r\n\r\nbody\r\n", MailFileKind::Message},
        {"headers only", "From: a@example.org\nSubject: no body", MailFileKind::Message},
        {"inbox", "From a@example.org Mon Jan  1 10:00:00 2024\n" + kHeaders, MailFileKind::Mbox},
        {"Sent.mbox", "From - Sat Jan  3 01:05:34 1996\r\n" + kHeaders, MailFileKind::Mbox},
        {"notes.mbox", "From the station, walk north two blocks.\n\nThen left.\n", MailFileKind::NotMail},
        {"note.txt", "Shopping list\nmilk\n\neggs\n", MailFileKind::NotMail},
        {"todo.txt", "Note: call Ann\n\nand Bob\n", MailFileKind::NotMail},
        {"letter.txt", "To: Bob\nRemember the milk.\n\nAnn\n", MailFileKind::NotMail},
        {"README.md", "# Title\n\nSubject: not here\n", MailFileKind::NotMail},
        {"data.csv", "name,email\nann,ann@example.org\n", MailFileKind::NotMail},
        {"run.sh", "#!/bin/sh\necho From: x\n", MailFileKind::NotMail},
        {"photo.jpg", jpeg, MailFileKind::NotMail},
        {"archive.sqlite", bytesOf("SQLite format 3\0\x10\x00"), MailFileKind::NotMail},
        {"leading blank", "\nFrom: a@example.org\n\nx\n", MailFileKind::NotMail},
        // An envelope-shaped first line makes mail only with a header block after it.
        {"diary.txt", "From Paris Mon Jul  1 10:00 2024\nDear diary,\n\nwe arrived late.\n", MailFileKind::NotMail},
        {"plan.txt", "From Paris Mon Jul  1 10:00 2024\nNote: bring the tickets\n\nx\n", MailFileKind::NotMail},
        {"pasted date", "From Mon Jul  1 10:00:00 UTC 2024 until Tue Jul  2 08:00:00 UTC 2024 it failed.\n" + kHeaders,
         MailFileKind::NotMail},
        {"bom inbox", bom + "From a@example.org Mon Jan  1 10:00:00 2024\n" + kHeaders, MailFileKind::Mbox},
        {"bom message", bom + kHeaders, MailFileKind::Message},
        // Notes with a header-like block: no field that only mail has.
        {"post.md", "Title: Our trip\nDate: 2024-07-01\nTags: travel, summer\nAuthor: Ann\n\nWe went north.\n",
         MailFileKind::NotMail},
        {"contacts.yaml", "from: ann@example.org\nto: bob@example.org\nsubject: Lunch\ntags:\n  - food\n",
         MailFileKind::NotMail},
        {"message-id.yaml", "message-id: x\nreceived: yes\nreturn-path: none\n", MailFileKind::NotMail},
        {"dated", "Date: Mon, 01 Jul 2024 10:00:00 +0000\n\nJust a date.\n", MailFileKind::NotMail},
        {"itinerary.txt", "From: Paris\nTo: Rome\nDate: 2024-07-01\n\nTrain at nine.\n", MailFileKind::NotMail},
        {"lower-case from, Received", "from: a@example.org\nReceived: by host\n\nx\n", MailFileKind::Message},
        {"id only", "Subject: x\nMessage-Id: <1@example.org>\n\nbody\n", MailFileKind::Message},
        {"folded From", "Subject: x\nFrom: A Long Name\n <a@example.org>\n\nbody\n", MailFileKind::Message},
        {"Return-Path only", "Return-path: <>\n\nbounce\n", MailFileKind::Message},
        {"empty", "", MailFileKind::NotMail},
        // Mail folders as other programs write them: MMDF (each message between lines of four Ctrl-A bytes, with
        // or without an envelope line after the first), an mbox that starts with empty lines, and classic Mac
        // line ends.
        {"python.mmdf", "\x01\x01\x01\x01\nFrom MAILER-DAEMON Mon Jan  1 10:00:00 2024\n" + kHeaders +
                            "\n\x01\x01\x01\x01\n", MailFileKind::Mbox},
        {"mutt mmdf", "\x01\x01\x01\x01\n" + kHeaders + "\x01\x01\x01\x01\n", MailFileKind::Mbox},
        {"mmdf crlf", "\x01\x01\x01\x01\r\n" + QByteArray(kHeaders).replace("\n", "\r\n"), MailFileKind::Mbox},
        {"mmdf of a note", "\x01\x01\x01\x01\nShopping list\nmilk\n", MailFileKind::NotMail},
        {"three Ctrl-A", "\x01\x01\x01\n" + kHeaders, MailFileKind::NotMail},
        {"blank then mbox", "\nFrom a@example.org Mon Jan  1 10:00:00 2024\n" + kHeaders, MailFileKind::Mbox},
        {"blanks then mbox crlf", "\r\n\r\nFrom a@example.org Mon Jan  1 10:00:00 2024\r\n" + kHeaders,
         MailFileKind::Mbox},
        {"blank then diary", "\nFrom Paris Mon Jul  1 10:00 2024\nDear diary,\n", MailFileKind::NotMail},
        {"classic Mac mbox", QByteArray("From a@example.org Mon Jan  1 10:00:00 2024\n" + kHeaders).replace('\n', '\r'),
         MailFileKind::Mbox},
        {"classic Mac message", QByteArray(kHeaders).replace('\n', '\r'), MailFileKind::Message},
        {"classic Mac note", "Shopping list\rmilk\r\reggs\r", MailFileKind::NotMail},
        // Old UUCP mail: the envelope line says where it came from, and the sender's own follows it.
        {"uucp", "From uucp Mon Jan  1 10:00:00 2024 remote from hosta\n"
                 ">From ann Mon Jan  1 09:00:00 2024 remote from hostb\n" + kHeaders, MailFileKind::Mbox},
        // Names that never hold mail, whatever their start.
        {"Contract.PDF", kHeaders, MailFileKind::NotMail},
        {"BACKUP.ZIP", kHeaders, MailFileKind::NotMail},
        {"Info.plist", kHeaders, MailFileKind::NotMail},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(kindName(mailFileKind(QString::fromUtf8(c.name), c.start)), kindName(c.want)) << c.name;

    // A header block longer than what is looked at is judged by its whole lines.
    QByteArray longBlock = "From: a@example.org\n";
    while (longBlock.size() < kMailProbeSize) longBlock += "Received: from somewhere by elsewhere\n";
    EXPECT_EQ(mailFileKind(u"long", longBlock.left(kMailProbeSize)), MailFileKind::Message);
    QByteArray notes = "Note: x\n";
    while (notes.size() < kMailProbeSize) notes += "Item: y\n";
    EXPECT_EQ(mailFileKind(u"long", notes.left(kMailProbeSize)), MailFileKind::NotMail);
}

// The kind of a file on disk; one whose start cannot be read is handed on as a message, whose read says why.
TEST(MailFileKind, OfAFileReadsOnlyItsStart)
{
    TestHome home;
    EXPECT_EQ(mailFileKindOf(home.write("a", kHeaders)), MailFileKind::Message);
    EXPECT_EQ(mailFileKindOf(home.write("b", "From a@example.org Mon Jan  1 10:00:00 2024\n" + kHeaders)),
              MailFileKind::Mbox);
    EXPECT_EQ(mailFileKindOf(home.write("c", "plain text\n\nmore\n")), MailFileKind::NotMail);
    EXPECT_EQ(mailFileKindOf(home.file("missing")), MailFileKind::Message);
}
