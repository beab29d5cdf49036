#include "archiving/MailFileKind.h"

#include "TestHome.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kHeaders = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Hi\n"
                            "Date: Tue, 02 Jan 2024 10:00:00 +0000\n\nHello.\n";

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

// A file is mail by its name (.eml, .emlx, any letter case), by an envelope line at its start, or by header
// fields at its start; nothing else is.
TEST(MailFileKind, NameOrStartTellsMailFromEverythingElse)
{
    const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\r\n\r\nFrom: x\n\n", 28);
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
        {"archive.sqlite", QByteArray("SQLite format 3\0\x10\x00", 19), MailFileKind::NotMail},
        {"leading blank", "\nFrom: a@example.org\n\nx\n", MailFileKind::NotMail},
        {"empty", "", MailFileKind::NotMail},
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
