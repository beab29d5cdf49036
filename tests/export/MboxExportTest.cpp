// The mbox export and its texts.
#include "archiving/DateText.h"
#include "archiving/MboxReader.h"
#include "HangGuard.h"
#include "archiving/MboxSplitter.h"
#include "archiving/MimeMessage.h"
#include "export/MboxFormat.h"

#include "ExportFixture.h"
#include "LocalZone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

// Each case pairs a from text and a stored date with the separator line separatorLine must give.
// The address is the first one in the text that is printable ASCII without blanks, taken from
// angle brackets or standing bare. For example, "a@b (Ann), c@d" gives a@b: the comment and the
// second address are dropped. A text with no such address, including an empty one, gives
// MAILER-DAEMON. The date is written after two blanks.
TEST(MboxFormat, SeparatorLines)
{
    struct Case { QString from, date, want; };
    // The last three cases fail as dates in different ways: day and month in the wrong order, 30
    // February, and empty. Each gets the same Mon Jan 1 00:00:00 1900 line, while the address is
    // still taken from x@y.
    const Case cases[] = {
        {"Ann Smith <ann@example.com>", "2021-03-05 09:07:03", "From ann@example.com  Fri Mar 05 09:07:03 2021"},
        {"<a@b> (work)", "2024-12-31 23:59:59", "From a@b  Tue Dec 31 23:59:59 2024"},
        {"plain@example.com", "2021-03-05 09:07:03", "From plain@example.com  Fri Mar 05 09:07:03 2021"},
        {"a@b (Ann), c@d", "2021-03-05 09:07:03", "From a@b  Fri Mar 05 09:07:03 2021"},
        // One address, the first, and only one that is printable ASCII without blanks.
        {QString::fromUtf8("Ann <ann@example.com>, Andr\xC3\xA9 <andre@example.com>"), "2021-03-05 09:07:03",
         "From ann@example.com  Fri Mar 05 09:07:03 2021"},
        {QString::fromUtf8("Andr\xC3\xA9 <andr\xC3\xA9@example.com>"), "2021-03-05 09:07:03",
         "From MAILER-DAEMON  Fri Mar 05 09:07:03 2021"},
        {"<a b@c>", "2021-03-05 09:07:03", "From MAILER-DAEMON  Fri Mar 05 09:07:03 2021"},
        {"<>", "2021-03-05 09:07:03", "From MAILER-DAEMON  Fri Mar 05 09:07:03 2021"},
        {"Ann Smith", "2021-03-05 09:07:03", "From MAILER-DAEMON  Fri Mar 05 09:07:03 2021"},
        {"", "2021-03-05 09:07:03", "From MAILER-DAEMON  Fri Mar 05 09:07:03 2021"},
        {"x@y", "05/03/2021 09:07:03", "From x@y  Mon Jan 1 00:00:00 1900"},
        {"x@y", "2021-02-30 09:07:03", "From x@y  Mon Jan 1 00:00:00 1900"},
        {"x@y", "", "From x@y  Mon Jan 1 00:00:00 1900"},
    };
    // Streaming k.from after the check makes a failing case name its own from text in the test
    // output.
    for (const Case& k : cases) EXPECT_EQ(separatorLine(k.from, k.date), k.want) << k.from.toStdString();
}

// A rebuilt message's Date is the stored local time with the offset the local zone had at that time.
TEST(MboxFormat, HeaderDateCarriesTheLocalOffsetOfItsDay)
{
    // zone is a POSIX TZ rule, in which the sign is the inverse of the offset. So "<+0530>-5:30"
    // is five and a half hours east and gives +0530 in the header.
    struct Case { const char *zone, *stored, *want; };
    // The CET rule switches on the last Sundays of March and October. So 5 March falls in winter
    // time (+0100) and 5 July in summer time (+0200): the offset is the one of the stored day, not
    // of the moment the test runs.
    const Case cases[] = {
        {"UTC0", "2021-03-05 09:07:03", "Fri, 05 Mar 2021 09:07:03 +0000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2021-03-05 09:07:03", "Fri, 05 Mar 2021 09:07:03 +0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2021-07-05 09:07:03", "Mon, 05 Jul 2021 09:07:03 +0200"},
        {"EST5EDT,M3.2.0,M11.1.0", "2023-12-24 23:30:00", "Sun, 24 Dec 2023 23:30:00 -0500"},
        {"<+0530>-5:30", "1999-12-31 23:59:59", "Fri, 31 Dec 1999 23:59:59 +0530"},
        {"<-0330>3:30", "1960-11-21 10:52:37", "Mon, 21 Nov 1960 10:52:37 -0330"},
    };
    // Each case sets its own local zone, held by zone for this iteration only, so the next case
    // never sees the previous one's rule.
    for (const Case& k : cases) {
        LocalZone zone(k.zone);
        // storedDateTime's result is dereferenced without a check, which relies on every stored
        // text in the table being a valid date.
        const QString date = headerDate(*storedDateTime(k.stored));
        EXPECT_EQ(date.toStdString(), k.want) << k.zone;
        // Read back as a mail date, it is the stored date again.
        EXPECT_EQ(storedDateText(parseMailDate(date).value_or(0)).toStdString(), k.stored) << k.zone;
    }
}

// The first line of the text is left alone, as it is the message's own separator. Only later lines
// that begin "From " get a leading blank. ">From c" already differs and "Fromage" lacks the blank
// after From, so both stay as they are.
TEST(MboxFormat, FromLinesAfterTheFirstGetABlank)
{
    EXPECT_EQ(quotedFromLines("From a\nFrom b\n>From c\nFromage\nFrom d"), "From a\n From b\n>From c\nFromage\n From d");
}

namespace {

// Builds a row with fixed date, sender, recipient, subject and mailto and the given body. The
// tests that use it vary the body or override single fields.
EmailRowFields plainRow(const QString& body)
{
    EmailRowFields row;
    row.dateString = "2021-03-05 09:07:03";
    row.fromString = "Ann <ann@example.com>";
    row.toString = "bob@example.com";
    row.subjectString = "Hi";
    row.mailtoString = "ann@example.com";
    row.rowBodyText = body;
    return row;
}

}  // namespace

// UTC0 fixes the Date header's offset at +0000, so the expected message can be written out in
// full.
TEST(MboxFormat, RebuiltMessageKindsAndParts)
{
    LocalZone zone("UTC0");
    // The expected text shows that the body's trailing ATTACHMENTS line is not written: only
    // "Body" and the blank lines after it remain. It also shows the header order, with Reply-To
    // taken from the mailto and a one-blank separator line.
    EmailRowFields row = plainRow("Body\nATTACHMENTS: a.txt");
    EXPECT_EQ(rebuiltMessage(row, {}),
              "From ann@example.com Fri Mar 05 09:07:03 2021\nMIME-Version: 1.0\nTo: bob@example.com\n"
              "From: Ann <ann@example.com>\nDate: Fri, 05 Mar 2021 09:07:03 +0000\nSubject: Hi\nReply-To: ann@example.com\n"
              "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nBody\n\n\n");

    // The leading and trailing blanks of this text part are trimmed: it goes out as "first"
    // followed by a blank line.
    const StoredAttachment text{"text/plain", "a.txt", 0, "  first  \n"};
    // The type is written in upper case, yet it still counts as text: two text parts make
    // multipart/alternative, with no Content-Disposition on either part.
    const StoredAttachment html{"TEXT/html", "b.html", 0, "<p>x</p>"};
    // A non-text part turns the message into multipart/mixed and goes out in Base64. The four
    // bytes "%PDF" fill one whole group and two bytes of a second, so they become eight characters
    // ending in "==": JVBERg==.
    const StoredAttachment pdf{"application/pdf", "c.pdf", 4, "%PDF"};
    const QString alternative = rebuiltMessage(row, {text, html});
    EXPECT_TRUE(alternative.contains("Content-Type: multipart/alternative; boundary=VelloranBoundary\n"));
    EXPECT_FALSE(alternative.contains("Content-Disposition"));
    EXPECT_TRUE(alternative.contains("Content-Type: text/plain; name=\"a.txt\"\n\nfirst\n\n"));
    EXPECT_TRUE(alternative.endsWith("\n--VelloranBoundary--\n\n"));
    const QString mixed = rebuiltMessage(row, {text, pdf});
    EXPECT_TRUE(mixed.contains("Content-Type: multipart/mixed; boundary=VelloranBoundary\n"));
    EXPECT_TRUE(mixed.contains("\n--VelloranBoundary\nContent-Transfer-Encoding: base64\nContent-Type: application/pdf; "
                               "name=\"c.pdf\"\nContent-Disposition: attachment\n\nJVBERg==\n\n"));

    // No body: the first part is the first attachment. A one-byte attachment goes out as its Base64.
    row.rowBodyText.clear();
    // With the body cleared, the first part after the boundary is the attachment itself. The
    // single byte 0xFF is 111111 then 11 padded with zeros: index 63 "/" and index 48 "w", then
    // two padding signs, so it gives "/w==".
    const QString oneByte = rebuiltMessage(row, {StoredAttachment{"application/octet-stream", "x", 1, "\xFF"}});
    EXPECT_TRUE(oneByte.contains("boundary=VelloranBoundary\n\n--VelloranBoundary\nContent-Transfer-Encoding: base64\n"));
    EXPECT_TRUE(oneByte.contains("\n\n/w==\n\n"));

    // Without a usable mailto or date the message is still written, without the lines that lack a value; its
    // separator names the From's address, as a raw source's does.
    row.mailtoString = "a";
    row.dateString = "not a date";
    const QString bare = rebuiltMessage(row, {});
    EXPECT_TRUE(bare.startsWith("From ann@example.com Mon Jan 1 00:00:00 1900\nMIME-Version: 1.0\n")) << bare.toStdString();
    EXPECT_FALSE(bare.contains("Date:"));
    EXPECT_FALSE(bare.contains("Reply-To:"));
}

// Text that is not ASCII is UTF-8 and says so, in 8bit: the body alone or as the first part, and a text
// attachment; ASCII text stays 7bit without a charset.
TEST(MboxFormat, TextBeyondAsciiIsLabelledUtf8)
{
    // The body holds letters beyond ASCII. It and a text attachment are compared against the
    // charset=utf-8 and 8bit labels, while plain ASCII keeps the 7bit head with no charset.
    const QString cafe = QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve");
    const QByteArray plainHead = "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\n";
    const QByteArray utf8Head = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n";
    EXPECT_TRUE(rebuiltMessage(plainRow("Plain"), {}).endsWith(plainHead + "Plain\n\n"));
    EXPECT_TRUE(rebuiltMessage(plainRow(cafe), {}).endsWith(utf8Head + cafe.toUtf8() + "\n\n"));

    struct Case { StoredAttachment attachment; QByteArray part; };
    // Each case gives the header block its text attachment must carry: transfer encoding first,
    // then type, then disposition. The iso-8859-1 charset is replaced by utf-8, because the stored
    // bytes are UTF-8 now. The non-ASCII file name is checked only up to the RFC 2231 "name*="
    // parameter.
    const Case cases[] = {
        {{"text/plain", "a.txt", 0, "plain"},
         "Content-Transfer-Encoding: 7bit\nContent-Type: text/plain; name=\"a.txt\"\n"
         "Content-Disposition: attachment\n\nplain\n"},
        {{"text/plain", "a.txt", 0, cafe.toUtf8()},
         "Content-Transfer-Encoding: 8bit\nContent-Type: text/plain; charset=utf-8; name=\"a.txt\"\n"
         "Content-Disposition: attachment\n\n" + cafe.toUtf8() + "\n"},
        // A stored type with a charset of its own: the text is UTF-8 now.
        {{"text/csv; charset=iso-8859-1", "a.csv", 0, cafe.toUtf8()},
         "Content-Transfer-Encoding: 8bit\nContent-Type: text/csv; charset=utf-8; name=a.csv\n"
         "Content-Disposition: attachment\n\n" + cafe.toUtf8() + "\n"},
        {{"text/plain", QString::fromUtf8("r\xC3\xA9sum\xC3\xA9.txt"), 0, cafe.toUtf8()},
         "Content-Transfer-Encoding: 8bit\nContent-Type: text/plain; charset=utf-8; name*="},
    };
    // The PDF makes every message multipart/mixed. So the UTF-8 body shows up as the first part,
    // with its own utf-8 head after the boundary.
    const StoredAttachment pdf{"application/pdf", "c.pdf", 4, "%PDF"};
    for (const Case& k : cases) {
        const QByteArray m = rebuiltMessage(plainRow(cafe), {k.attachment, pdf});
        EXPECT_TRUE(m.contains("\n--VelloranBoundary\n" + utf8Head + cafe.toUtf8() + "\n")) << m.toStdString();
        EXPECT_TRUE(m.contains("\n--VelloranBoundary\n" + k.part)) << m.toStdString();
    }
}

TEST(MboxFormat, ALineThatReadsAsTheBoundaryStaysInsideItsPart)
{
    // The body holds lines that equal the boundary and its closing form. A parser must still find
    // them inside the body and not take them as the end of the part or of the message.
    const EmailRowFields row = plainRow("--VelloranBoundary\nbody\n--VelloranBoundary--\nend");
    const std::vector<StoredAttachment> parts = {{"text/plain", "a.txt", 0, "--VelloranBoundary\nnote"},
                                                 {"application/pdf", "c.pdf", 4, "%PDF"}};
    // The text attachment also starts with a boundary line, so a wrong cut would lose the word
    // "note" or shift the PDF's place.
    const QString m = rebuiltMessage(row, parts);

    initMime();
    MimeMessage parsed;
    const QByteArray bytes = m.toUtf8();
    // The second argument is the offset of the first byte after the separator line, so GMime reads
    // from the first header onward.
    parsed.load(bytes, bytes.indexOf('\n') + 1);
    // The expected text shows that the closing boundary line in the body comes back with a leading
    // blank, which is how it stays part of the body.
    EXPECT_TRUE(parsed.plainBody().value_or("").contains("body\n --VelloranBoundary--\nend")) << m.toStdString();
    // Exactly two attachments means neither boundary-like line opened or closed a part of its own.
    ASSERT_EQ(parsed.attachments().size(), 2u) << m.toStdString();
    EXPECT_TRUE(parsed.attachments()[0].content().value_or("").contains("note"));
    EXPECT_EQ(parsed.attachments()[1].content().value_or(""), "%PDF");
}

namespace {

// A forwarded message with 8-bit text, and a delivery report, as archiving stores them: bytes (encode_fld their
// length).
const QByteArray kInnerMessage = "From: zoe@example.org\nSubject: =?utf-8?q?Caf=C3=A9?=\n"
                                 "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                                 "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e.\n";
// The delivery report is made of blocks split by a blank line, so a reader can find the
// Reporting-MTA block and the recipient block apart.
const QByteArray kDeliveryStatus = "Reporting-MTA: dns; mx.example.org\n\nFinal-Recipient: rfc822; bob@example.org\n"
                                   "Action: failed\nStatus: 5.1.1\n";

// Each message part's third field holds the byte length of its stored bytes. The PDF keeps the
// value 4 used by the other tests.
std::vector<StoredAttachment> messageParts()
{
    return {{"message/rfc822", "noname", int(kInnerMessage.size()), kInnerMessage},
            {"message/delivery-status", "noname", int(kDeliveryStatus.size()), kDeliveryStatus},
            {"application/pdf", "c.pdf", 4, "%PDF"}};
}

}  // namespace

// A message/* part may only be 7bit, 8bit or binary: it goes out as stored, and other parts keep Base64.
TEST(MboxFormat, MessagePartsGoOutAsStoredInSevenOrEightBit)
{
    // The inner message has bytes beyond ASCII and goes out as 8bit, the report is pure ASCII and
    // goes out as 7bit, and the PDF stays Base64. The two message parts are written with their
    // content trimmed and then followed by a blank line.
    const QByteArray m = rebuiltMessage(plainRow("Body"), messageParts());
    EXPECT_TRUE(m.contains("\n--VelloranBoundary\nContent-Transfer-Encoding: 8bit\nContent-Type: message/rfc822; "
                           "name=\"noname\"\nContent-Disposition: attachment\n\n" + kInnerMessage.trimmed() + "\n\n"))
        << m.toStdString();
    EXPECT_TRUE(m.contains("\n--VelloranBoundary\nContent-Transfer-Encoding: 7bit\nContent-Type: "
                           "message/delivery-status; name=\"noname\"\nContent-Disposition: attachment\n\n" +
                           kDeliveryStatus.trimmed() + "\n\n"))
        << m.toStdString();
    EXPECT_TRUE(m.contains("\n--VelloranBoundary\nContent-Transfer-Encoding: base64\nContent-Type: application/pdf; "
                           "name=\"c.pdf\"\nContent-Disposition: attachment\n\nJVBERg==\n\n"));
}

namespace {

// A stored row whose header values carry what a decoded encoded word or a hostile mail can: line breaks
// that would start headers or end the header block, other control characters, letters beyond ASCII.
EmailRowFields hostileRow()
{
    EmailRowFields row;
    row.dateString = "2021-03-05 09:07:03";
    row.fromString = QString::fromUtf8("Zo\xC3\xAB \xC3\x9Cnal <zoe@example.com>");
    // The CRLF pair followed by a header-like text would start a new header if it were written as
    // it stands.
    row.toString = "bob@example.com,\r\nX-To-Injected: yes";
    // The subject holds a lone line break, a blank line that would end the header block early, a
    // control byte and letters beyond ASCII.
    row.subjectString = QString::fromUtf8("Line one\nX-Injected: yes\n\nbody \x01 caf\xC3\xA9");
    row.mailtoString = "zoe@example.com\nX-Mailto-Injected: yes";
    row.rowBodyText = "The body.";
    return row;
}

std::vector<StoredAttachment> hostileAttachments()
{
    // The file name holds quotes, letters beyond ASCII and a line break. The second part's type
    // holds a line break with a header-like text after it.
    return {{"application/pdf", QString::fromUtf8("r\"\xC3\xA9\"sum\xC3\xA9\nX-Name: 1.pdf"), 4, "%PDF"},
            {"text/plain\nX-Type-Injected: yes", "plain.txt", 0, "plain text"}};
}

// The JSON array a Python script prints about the mbox file at path; empty, with a failure, when it fails.
QJsonArray pythonReadsBack(const QString& python, const char* script, const QString& path)
{
    // The script runs with the mbox path as its first argument, reached in Python as sys.argv[1].
    QProcess process;
    process.start(python, {"-c", script, path});
    // A timeout or a nonzero exit adds a non-fatal failure with Python's error output. It returns
    // an empty array, so the callers' size assertions then stop the test.
    if (!process.waitForFinished(kHangGuardMs) || process.exitCode() != 0) {
        ADD_FAILURE() << "python: " << process.readAllStandardError().toStdString();
        return {};
    }
    // Output that is not a JSON array gives an empty array here as well, which the callers' size
    // checks catch.
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array();
}

}  // namespace

TEST(MboxFormat, EveryHeaderValueOfARebuiltMessageStaysOneHeader)
{
    LocalZone zone("UTC0");
    // UTC0 makes the Date value, and with it the expected header block, the same on any machine.
    const QString m = rebuiltMessage(hostileRow(), hostileAttachments());
    // No line anywhere starts a header the values smuggled in, and each header block ends where it should.
    EXPECT_FALSE(m.contains("\nX-")) << m.toStdString();
    // The header block ends at the first blank line. Had the subject's blank line got through,
    // head would stop early and lose the Content-Type check.
    const QString head = m.left(m.indexOf("\n\n"));
    EXPECT_TRUE(head.contains("\nContent-Type: multipart/mixed; boundary=VelloranBoundary")) << head.toStdString();
    // The separator takes the one address of the From, whatever the mailto holds.
    EXPECT_TRUE(head.startsWith("From zoe@example.com Fri Mar 05 09:07:03 2021\n")) << head.toStdString();
    // After the separator, every line is either a folded continuation that starts with a blank or
    // tab, or a "Name: " header line.
    for (const QString& line : head.split(u'\n').mid(1))
        EXPECT_TRUE(line.startsWith(u' ') || line.startsWith(u'\t') ||
                    line.contains(QRegularExpression("^[A-Za-z-]+: ")))
            << line.toStdString();

    // GMime reads the values back whole.
    initMime();
    MimeMessage parsed;
    const QByteArray bytes = m.toUtf8();
    parsed.load(bytes, bytes.indexOf('\n') + 1);
    // The subject comes back with its line breaks and control byte intact, so they were encoded in
    // the header, not removed.
    EXPECT_EQ(parsed.subject().value_or(""), hostileRow().subjectString);
    EXPECT_EQ(parsed.fromAddress().value_or(""), "zoe@example.com");
    ASSERT_EQ(parsed.attachments().size(), 2u);
    EXPECT_EQ(parsed.attachments()[0].fileName().value_or(""), hostileAttachments()[0].name);
    EXPECT_EQ(parsed.attachments()[0].content().value_or(""), "%PDF");
    // The text attachment ends with the blank line that every rebuilt part is given.
    EXPECT_EQ(parsed.attachments()[1].content().value_or(""), "plain text\n\n");

    // Values of printable ASCII go in as they stand.
    EmailRowFields plain = hostileRow();
    plain.fromString = "Ann <ann@example.com>";
    plain.toString = "bob@example.com";
    plain.subjectString = "Tabs\tand \"quotes\" stay";
    plain.mailtoString = "ann@example.com";
    const QString kept = rebuiltMessage(plain, {{"text/plain", "a b.txt", 0, "x"}});
    EXPECT_TRUE(kept.startsWith("From ann@example.com Fri Mar 05 09:07:03 2021\nMIME-Version: 1.0\n"
                                "To: bob@example.com\nFrom: Ann <ann@example.com>\nDate: Fri, 05 Mar 2021 09:07:03 +0000\n"
                                "Subject: Tabs\tand \"quotes\" stay\nReply-To: ann@example.com\n"));
    // A file name with a blank is written in double quotes.
    EXPECT_TRUE(kept.contains("\nContent-Type: text/plain; name=\"a b.txt\"\n"));
}

class MboxExportTest : public ExportFixture {
protected:
    // The messages of an mbox file as the archive's own reader cuts them.
    static std::vector<QByteArray> readBack(const QString& path)
    {
        // Reads with the archive's own mbox reader. A false from setSourceFile is recorded as a
        // failure, and the loop then ends at once.
        MboxReader reader;
        EXPECT_TRUE(reader.setSourceFile(path));
        std::vector<QByteArray> out;
        QByteArray message;
        while (nextMboxMessage(reader, message) == MboxNext::Message) out.push_back(message);
        return out;
    }
};

TEST_F(MboxExportTest, RawSourcesAndRebuiltMessagesReadBackAsTheirMessages)
{
    StoredMessage raw;
    raw.id = 1;
    // The raw source's body has a line that begins with "From". The export must quote it so that
    // the line does not start a fourth message.
    raw.raw = QByteArray("From: Ann <ann@example.com>\nSubject: Raw one\n\nFrom here on, a line that starts "
                         "with From.\n");
    StoredMessage rebuilt;
    rebuilt.id = 2;
    rebuilt.subject = "Rebuilt";
    // This rebuilt message's second body line begins with "From" and must be quoted the same way.
    rebuilt.body = "Plain body\nFrom the second line.";
    rebuilt.attachments = {{"application/pdf", "c.pdf", 4, "%PDF"}};
    StoredMessage noMailto;  // once dropped from the file for its empty mailto
    noMailto.id = 3;
    noMailto.mailto = "";
    noMailto.subject = "No mailto";
    store(raw);
    store(rebuilt);
    store(noMailto);
    list({raw, rebuilt, noMailto}, true);  // tagged rows: display dates end in "*"
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");
    EXPECT_EQ(platform.savePanels[0].allowedType, "mbox");
    EXPECT_EQ(platform.notifications[0].second, "The data has been exported to the mbox file " + path + ".");

    const QByteArray file = readFile(path);
    // A raw source comes after a separator line made from its row, with two blanks before the
    // date, followed by its own bytes.
    EXPECT_TRUE(file.startsWith("From ann@example.com  Fri Mar 05 09:07:03 2021\nFrom: Ann <ann@example.com>\n"));
    const std::vector<QByteArray> messages = readBack(path);
    // Three messages shows that both quoted From lines stayed inside their messages and that the
    // row with an empty mailto was written.
    ASSERT_EQ(messages.size(), 3u);
    initMime();
    MimeMessage first, second, third;
    first.load(messages[0]);
    EXPECT_EQ(first.subject().value_or(""), "Raw one");
    // The leading blank added by the quoting survives into the parsed body.
    EXPECT_TRUE(first.plainBody().value_or("").contains(" From here on"));
    second.load(messages[1]);
    EXPECT_EQ(second.subject().value_or(""), "Rebuilt");
    EXPECT_EQ(second.fromAddress().value_or(""), "ann@example.com");
    EXPECT_TRUE(second.dateSeconds().has_value());
    ASSERT_EQ(second.attachments().size(), 1u);
    EXPECT_EQ(second.attachments()[0].content().value_or(""), "%PDF");
    EXPECT_TRUE(second.plainBody().value_or("").contains(" From the second line."));
    third.load(messages[2]);
    EXPECT_EQ(third.subject().value_or(""), "No mailto");
}

TEST_F(MboxExportTest, ARawSourceThatStartsWithFromIsItsOwnSeparator)
{
    StoredMessage m;
    m.id = 1;
    // This raw source already begins with a separator line, so it is written as it stands, with no
    // second separator.
    m.raw = QByteArray("From someone Mon Jul  1 10:00:00 2024\nSubject: x\n\nbody\n");
    store(m);
    list({m});
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    // The whole file equals the source plus the two line breaks that end a message, so nothing is
    // added in front.
    EXPECT_EQ(readFile(path), *m.raw + "\n\n");
}

TEST_F(MboxExportTest, ArchivedEightBitSourceIsWrittenByteForByte)
{
    // The headers and body hold single bytes above 0x7F, a backslash and double quotes. Any text
    // conversion, or escaping by a database layer, would change them.
    const QByteArray message = "From: Zo\xEB <zoe@example.com>\nTo: you@example.com\nSubject: caf\xE9\n"
                               "Date: Mon, 01 Jul 2024 10:00:00 +0000\n\nCaf\xE9 \\ \"cr\xE8me\".\n";
    archiveMbox("From zoe@example.com Mon Jul  1 10:00:00 2024\n" + message);
    const std::vector<StoredMessage> stored = storedMessages();
    ASSERT_EQ(stored.size(), 1u);
    QByteArray kept;
    c().archiveDb.exec("SELECT orig_fld FROM origemail", [&](const Row& r) {
        kept = r.bytes(0);
        return 0;
    });
    // Checks first that the archive kept the bytes, so a failure below can only come from the
    // export.
    ASSERT_TRUE(kept.contains("Caf\xE9 \\ \"cr\xE8me\"."));
    list(stored);
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");
    const QByteArray file = readFile(path);
    const qsizetype lineEnd = file.indexOf('\n');
    // Everything after the separator line must equal the stored source byte for byte, plus the
    // closing blank line.
    EXPECT_EQ(file.mid(lineEnd + 1), kept + "\n\n");
}

TEST_F(MboxExportTest, AListedMessageWhoseRowHasGoneIsLeftOut)
{
    StoredMessage a, b;
    a.id = 1;
    a.subject = "Kept";
    b.id = 2;
    b.subject = "Gone";
    b.raw = QByteArray("Subject: Gone\n\nx\n");
    store(a);
    store(b);
    list({a, b});
    // Both rows are deleted after the list was built, so the export meets a listed id with nothing
    // stored behind it.
    ASSERT_EQ(c().archiveDb.exec("DELETE FROM email WHERE id=2; DELETE FROM origemail WHERE id=2"), SQLITE_OK);
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");
    const std::vector<QByteArray> messages = readBack(path);
    // The missing row is left out without ending the export, and the remaining message is still
    // written.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("Subject: Kept\n"));
}

TEST_F(MboxExportTest, ARebuiltMessageWithLineBreaksInItsValuesReadsBackWholeInPython)
{
    // Without python3 the test is skipped, not failed.
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    const EmailRowFields row = hostileRow();
    StoredMessage m;
    m.id = 7;
    m.from = row.fromString;
    m.to = row.toString;
    m.subject = row.subjectString;
    m.mailto = row.mailtoString;
    m.body = row.rowBodyText;
    // Copies the hostile attachments into the message's stored form, field by field.
    for (const StoredAttachment& a : hostileAttachments())
        m.attachments.push_back({a.type, a.name, a.encode, a.stored});
    StoredMessage after;  // the message that follows is still its own
    after.id = 8;
    after.subject = "After";
    store(m);
    store(after);
    list({m, after});
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");

    // For each message, the script decodes encoded words in its headers and collects every
    // non-multipart part. Each part's payload is decoded from its transfer encoding and then from
    // latin-1, so any bytes become JSON text.
    const char* script = R"(
import email.header, json, mailbox, sys
def text(value):
    return None if value is None else str(email.header.make_header(email.header.decode_header(value)))
out = []
for message in mailbox.mbox(sys.argv[1]):
    parts = [{"name": p.get_filename(), "content": (p.get_payload(decode=True) or b"").decode("latin-1")}
             for p in message.walk() if not p.is_multipart()]
    out.append({"keys": message.keys(), "subject": text(message["Subject"]), "from": text(message["From"]),
                "to": text(message["To"]), "replyTo": text(message["Reply-To"]), "parts": parts})
print(json.dumps(out))
)";
    const QJsonArray messages = pythonReadsBack(python, script, path);
    ASSERT_EQ(messages.size(), 2);
    const QJsonObject first = messages[0].toObject();
    // The exact key list shows that no value gave Python an extra header and that the header order
    // is kept.
    EXPECT_EQ(first["keys"].toVariant().toStringList(),
              QStringList({"MIME-Version", "To", "From", "Date", "Subject", "Reply-To", "Content-Type"}));
    // Each header value comes back equal to the stored one, line breaks and all, after Python
    // decodes the encoded words.
    EXPECT_EQ(first["subject"].toString(), row.subjectString);
    EXPECT_EQ(first["from"].toString(), row.fromString);
    EXPECT_EQ(first["to"].toString(), row.toString);
    EXPECT_EQ(first["replyTo"].toString(), row.mailtoString);
    const QJsonArray parts = first["parts"].toArray();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toObject()["content"].toString(), "The body.\n");
    EXPECT_EQ(parts[1].toObject()["name"].toString(), hostileAttachments()[0].name);
    EXPECT_EQ(parts[1].toObject()["content"].toString(), "%PDF");
    EXPECT_EQ(parts[2].toObject()["content"].toString(), "plain text\n\n");
    // A second message with its own subject means the hostile values did not join the two messages
    // or split the first one.
    EXPECT_EQ(messages[1].toObject()["subject"].toString(), "After");
}

// Rebuilt messages with text beyond ASCII, as Python's mailbox and email modules read them: the body and a
// text attachment in their own characters, the separator with the From's address.
TEST_F(MboxExportTest, ARebuiltMessageWithTextBeyondAsciiReadsBackInPython)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    LocalZone zone("UTC0");
    const QString body = QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve, \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
    const QString note = QString::fromUtf8("cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e");
    StoredMessage alone;
    alone.id = 1;
    alone.from = "zoe@example.org";
    // An empty mailto and no attachments make this message a single text body with no Reply-To.
    alone.mailto = "";
    alone.body = body;
    StoredMessage withParts;
    withParts.id = 2;
    withParts.body = body;
    withParts.attachments = {{"text/plain", "note.txt", 0, note.toUtf8()}, {"application/pdf", "c.pdf", 4, "%PDF"}};
    store(alone);
    store(withParts);
    list({alone, withParts});
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");

    // email.policy.default makes get_content return decoded text from the part's charset. The
    // defects count gathers every problem Python's parser reports across all parts.
    const char* script = R"(
import email, email.policy, json, mailbox, sys
out = []
for message in mailbox.mbox(sys.argv[1]):
    parsed = email.message_from_bytes(message.as_bytes(), policy=email.policy.default)
    texts = [part.get_content() for part in parsed.walk() if part.get_content_maintype() == "text"]
    out.append({"from": message.get_from(), "texts": texts,
                "defects": sum(len(part.defects) for part in parsed.walk())})
print(json.dumps(out))
)";
    const QJsonArray messages = pythonReadsBack(python, script, path);
    ASSERT_EQ(messages.size(), 2);
    const QJsonObject first = messages[0].toObject();
    // get_from gives the separator without its leading "From ". A rebuilt message's separator has
    // one blank before the date.
    EXPECT_EQ(first["from"].toString().toStdString(), "zoe@example.org Fri Mar 05 09:07:03 2021");
    // The blank line that ends a message in the mbox is the reader's, not the body's.
    EXPECT_EQ(first["texts"].toVariant().toStringList().join(u'|').toStdString(), (body + "\n").toStdString());
    EXPECT_EQ(first["defects"].toInt(), 0);
    const QJsonObject second = messages[1].toObject();
    // The second message keeps the stored row's default sender, so its separator names that
    // address.
    EXPECT_EQ(second["from"].toString().toStdString(), "ann@example.com Fri Mar 05 09:07:03 2021");
    // Text parts are joined by "|": the body ends with one line break, the text attachment with
    // the part's blank line.
    EXPECT_EQ(second["texts"].toVariant().toStringList().join(u'|').toStdString(),
              (body + "\n|" + note + "\n\n").toStdString());
    EXPECT_EQ(second["defects"].toInt(), 0);
}

TEST_F(MboxExportTest, ARebuiltMessageWithMessagePartsReadsBackInPython)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    StoredMessage m;
    m.id = 1;
    m.subject = "Undeliverable";
    for (const StoredAttachment& a : messageParts()) m.attachments.push_back({a.type, a.name, a.encode, a.stored});
    store(m);
    list({m});
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");

    // The script reads the inner message of the rfc822 part, with its subject and decoded body.
    // For the delivery report it reads the first and second header blocks, and it counts parser
    // defects in each case.
    const char* script = R"(
import email.header, json, mailbox, sys
def text(value):
    return None if value is None else str(email.header.make_header(email.header.decode_header(value)))
out = []
for message in mailbox.mbox(sys.argv[1], factory=None):
    for part in message.walk():
        kind = part.get_content_type()
        if kind == "message/rfc822":
            inner = part.get_payload(0)
            out.append({"kind": kind, "cte": part["Content-Transfer-Encoding"], "subject": text(inner["Subject"]),
                        "body": inner.get_payload(decode=True).decode("utf-8"),
                        "defects": len(part.defects) + len(inner.defects)})
        elif kind == "message/delivery-status":
            blocks = part.get_payload()
            out.append({"kind": kind, "cte": part["Content-Transfer-Encoding"], "mta": blocks[0]["Reporting-MTA"],
                        "action": blocks[1]["Action"], "defects": len(part.defects)})
print(json.dumps(out))
)";
    const QJsonArray parts = pythonReadsBack(python, script, path);
    // Only the two message parts produce entries, as the script ignores the PDF.
    ASSERT_EQ(parts.size(), 2);
    const QJsonObject forwarded = parts[0].toObject();
    // The transfer encoding is read back as written: 8bit for the inner message with bytes beyond
    // ASCII.
    EXPECT_EQ(forwarded["cte"].toString(), "8bit");
    EXPECT_EQ(forwarded["subject"].toString(), QString::fromUtf8("Caf\xC3\xA9"));
    // The inner body ends as every part of a rebuilt message does.
    EXPECT_EQ(forwarded["body"].toString().toStdString(), "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e.\n\n");
    EXPECT_EQ(forwarded["defects"].toInt(), 0);
    const QJsonObject report = parts[1].toObject();
    // The report has only ASCII, so it is labelled 7bit, and its blocks are parsed in order.
    EXPECT_EQ(report["cte"].toString(), "7bit");
    EXPECT_EQ(report["mta"].toString(), "dns; mx.example.org");
    EXPECT_EQ(report["action"].toString(), "failed");
    EXPECT_EQ(report["defects"].toInt(), 0);
}

namespace {

// Each stored message's subject with its date and body, raw source or not.
QStringList datesAndBodies(Database& db)
{
    QStringList out;
    db.exec("SELECT subj_fld,date_fld,body_fld FROM email ORDER BY subj_fld", [&](const Row& r) {
        out << QString::fromUtf8(r.bytes(0)) + " | " + QString::fromUtf8(r.bytes(1)) + " | " + QString::fromUtf8(r.bytes(2));
        return 0;
    });
    return out;
}

}  // namespace

// An archive exported as mbox and read back by the mbox import is the same archive, date for date and body for
// body: a message with its own Date, one that only its separator line dates, and rows without a raw source
// that the export rebuilds, in summer and winter time of a zone with daylight saving.
TEST_F(MboxExportTest, AnExportReadBackByTheMboxImportKeepsEveryDateAndBody)
{
    // EST5EDT is at -0400 from the second Sunday of March to the first Sunday of November and at
    // -0500 otherwise, so July and December test both offsets.
    LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    // The first message carries its own Date at -0400. The second has only a separator date, which
    // the import reads as local time.
    archiveMbox("From ann@example.com Mon Jul  1 08:00:00 2024\nFrom: Ann <ann@example.com>\nTo: bob@example.com\n"
                "Subject: Own date\nDate: Mon, 1 Jul 2024 18:50:21 -0400\n\nSummer body.\n\n"
                "From ann@example.com Sat Jan  6 08:00:00 2024\n"
                "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Separator date\n\nWinter body.\n");
    std::vector<StoredMessage> listed = storedMessages();
    ASSERT_EQ(listed.size(), 2u);
    StoredMessage summer;
    summer.id = 100;
    // 2 July is in daylight saving time, so the rebuilt Date header must carry -0400 for the
    // import to get back 09:15:00.
    summer.date = "2024-07-02 09:15:00";
    summer.subject = "Rebuilt in summer";
    summer.body = "Two lines\nof summer.";
    StoredMessage winter;
    winter.id = 101;
    // 24 December is in standard time, so here the header must carry -0500.
    winter.date = "2023-12-24 23:30:00";
    winter.subject = "Rebuilt in winter";
    winter.mailto = "";
    winter.body = "Winter.";
    winter.attachments = {{"application/pdf", "c.pdf", 4, "%PDF"}};
    winter.numAttach = 1;
    store(summer);
    store(winter);
    listed.push_back(summer);
    listed.push_back(winter);
    // Taken before the export, so the comparison at the end covers everything both round trips do
    // to dates and bodies.
    const QStringList before = datesAndBodies(c().archiveDb);
    // The separator's date is local time, as the export writes it.
    ASSERT_TRUE(before.filter("Separator date | 2024-01-06 08:00:00 | ").size() == 1) << before.join("\n").toStdString();

    list(listed);
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");
    platform.alerts.clear();
    platform.notifications.clear();

    // Opening a new database file makes the second import start empty. Its rows are then only what
    // the exported mbox gives back.
    c().settingsUi->dbPath->setText(home.file("again.db"));
    c().openDatabase();
    runArchive("again.mbox", readFile(path));
    // Equal lists mean every subject, date and body matches after export and import, for both raw
    // sources and rebuilt rows.
    EXPECT_EQ(datesAndBodies(c().archiveDb).join("\n").toStdString(), before.join("\n").toStdString());
}

// A from text with several addresses and letters beyond ASCII gives a separator of one ASCII address, and
// Python's mailbox reads every separator; one with no such address names MAILER-DAEMON.
TEST_F(MboxExportTest, EachSeparatorCarriesOneAsciiAddressThatPythonReads)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "no python3";
    LocalZone zone("UTC0");
    StoredMessage several;
    several.id = 1;
    // Two addresses, and the second name has letters beyond ASCII. The separator takes the first,
    // all-ASCII address.
    several.from = QString::fromUtf8("Ann <ann@example.com>, Andr\xC3\xA9 M\xC3\xBCller <andre@example.com>");
    several.raw = QByteArray("From: Ann <ann@example.com>\nSubject: Several\n\nbody\n");
    StoredMessage nameOnly;
    nameOnly.id = 2;
    // The only address here has letters beyond ASCII, so there is none to use and the separator
    // names MAILER-DAEMON.
    nameOnly.from = QString::fromUtf8("Andr\xC3\xA9 <andr\xC3\xA9@exampl\xC3\xA9.com>");
    nameOnly.raw = QByteArray("Subject: Name only\n\nbody\n");
    StoredMessage rebuilt;
    rebuilt.id = 3;
    rebuilt.from = QString::fromUtf8("Andr\xC3\xA9 <andre@example.com>, ann@example.com");
    rebuilt.mailto = "reply@example.com";
    store(several);
    store(nameOnly);
    store(rebuilt);
    list({several, nameOnly, rebuilt});
    const QString path = answerSavePanel("out.mbox");
    c().exportMbox();
    expectDone("Done exporting");

    const char* script = R"(
import json, mailbox, sys
print(json.dumps([message.get_from() for message in mailbox.mbox(sys.argv[1])]))
)";
    const QJsonArray separators = pythonReadsBack(python, script, path);
    // Raw sources get separators with two blanks before the date and the rebuilt message gets one.
    // Python's mailbox reads all three.
    EXPECT_EQ(separators.toVariantList(), QVariantList({"ann@example.com  Fri Mar 05 09:07:03 2021",
                                                        "MAILER-DAEMON  Fri Mar 05 09:07:03 2021",
                                                        "andre@example.com Fri Mar 05 09:07:03 2021"}))
        << QJsonDocument(separators).toJson().toStdString();
}
