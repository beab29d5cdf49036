/*
 * Exercises the archiving code through gtest cases that move from small pieces to whole runs: date
 * parsing and formatting, choosing a message's date and checking it against the date window,
 * reading headers, bodies and attachments with parseMessage, reading message sources from files
 * and mbox text, and storing through an ArchiveWorker into an SQLite archive. Most cases build a
 * MessageContext from RunSettings, a MessageSource, an mbox-splitting flag, a current time and an
 * optional file whose modification time can date a message, then call parseMessage and check the
 * MessageVerdict and the filled CurrentMessage. LocalZone objects fix the local zone that expected
 * local-time text depends on, and TestHome writes scratch files and hands back their paths. The
 * fixture at the end opens an archive database through a controller before each test, and its
 * tests call finishParsing after each doOneEmail or doMboxFile before reading counters or rows.
 */
#include "archiving/DateText.h"
#include "archiving/MessageParsing.h"
#include "shell/VelloranController.h"

#include "LocalZone.h"
#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QDateTime>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// A POSIX TZ string: standard time is one hour east of UTC, and summer time runs from the last
// Sunday of March to the last Sunday of October (ending at 03:00). This gives the winter UTC+1 and
// summer UTC+2 cases below.
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Passed as the "now" of every context, so the checks of future dates and near-now dates always
// compare against the same instant.
const double kNow = 1735689600;  // 2025-01-01 00:00:00 UTC

// Every date pop-up on "All": no bound on either side.
RunSettings wideWindow()
{
    // Tests that need a window or attachment options copy this value and change single fields, so
    // every other setting stays at its default.
    return RunSettings{};
}

// Keeps the verdict together with the filled message, so a caller can check both after the
// MimeMessage used for parsing is gone.
struct Outcome {
    MessageVerdict verdict;
    CurrentMessage msg;
};

// With `mboxSplitting`, the text is a message cut out of an mbox file.
Outcome parse(const QByteArray& text, const RunSettings& settings = wideWindow(),
              const MessageSource& source = MessageSource{}, double now = kNow, const QString& datedFile = QString(),
              bool mboxSplitting = false)
{
    // A fresh MimeMessage and CurrentMessage on each call, so nothing from an earlier parse
    // reaches the fields checked here.
    MimeMessage mime;
    CurrentMessage msg;
    // Fields in order: settings, source, the mbox-splitting flag, a zero that every context in
    // this file passes, the current time, and the file whose modification time may date the
    // message.
    MessageContext context{settings, source, mboxSplitting, 0, now, datedFile};
    const MessageVerdict verdict = parseMessage(text, msg, mime, context);
    return {verdict, msg};
}

// A file modified at 2023-06-01 12:00:00 UTC, for the messages that it alone dates.
QString fileOfJuneFirst(const TestHome& home)
{
    // The content does not matter. Only the file's time is used, and the path lies under a
    // Messages folder like a Mail message file.
    const QString path = home.write("Mail/A.mbox/Messages/1.emlx", "x");
    QFile file(path);
    // setFileTime acts on an open file, so the file is opened first. EXPECT rather than ASSERT is
    // used because gtest's ASSERT macros only compile in functions that return void.
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime juneFirst(QDate(2023, 6, 1), QTime(12, 0), Qt::UTC);
    // 2023-06-01 12:00:00 UTC is the date that the fallback cases below expect when nothing in the
    // message itself can be used.
    EXPECT_TRUE(file.setFileTime(juneFirst, QFileDevice::FileModificationTime));
    return path;
}

// The default body is a single paragraph. Together with the From, To and Subject fields this keeps
// a message from counting as empty.
QByteArray mail(const QByteArray& headers, const QByteArray& body = "Hello.\n")
{
    // `headers` must end in its own line end. With empty headers the blank line follows Subject at
    // once. For example, mail(kDate) gives four fields and then "\nHello.\n".
    return "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Hi\n" + headers + "\n" + body;
}

// Ends in a line end so further fields can be appended after it. It is in UTC, so it is stored as
// 10:00:00 under "UTC0" and as 11:00:00 under kCentralEurope.
const QByteArray kDate = "Date: Tue, 02 Jan 2024 10:00:00 +0000\n";

// Turns each attachment into "type|fileName|hex of content", so binary content compares as text
// and the order of the list is checked as well.
QStringList describe(const std::vector<ParsedAttachment>& list)
{
    QStringList out;
    for (const ParsedAttachment& a : list) out << a.type + "|" + a.fileName + "|" + QString::fromLatin1(a.content.toHex());
    return out;
}

QString hex(const char* text)
{
    // Reads up to the first NUL byte, so content holding NUL is built with an explicit length
    // instead, as in the partial-download test.
    return QString::fromLatin1(QByteArray(text).toHex());
}

}  // namespace

// storedDateText writes seconds since the epoch as local "YYYY-MM-DD HH:MM:SS" in the zone in
// effect. Negative seconds work too: -86400 is 1969-12-31 00:00 UTC, which is 01:00 in winter
// time.
TEST(MessageDates, StoredTextIsLocalTime)
{
    LocalZone zone(kCentralEurope);
    struct Case {
        qint64 seconds;
        const char* want;
    };
    const Case cases[] = {
        {1704189600, "2024-01-02 11:00:00"},  // winter: UTC+1
        {1719835200, "2024-07-01 14:00:00"},  // summer: UTC+2
        {0, "1970-01-01 01:00:00"},
        {-86400, "1969-12-31 01:00:00"},
    };
    // The streamed value names the failing case in gtest's message. The same pattern is used by
    // every table below.
    for (const Case& c : cases) EXPECT_EQ(storedDateText(c.seconds), c.want) << c.seconds;
}

// Mail-style dates with a zone are read first, then ISO and day.month.year forms. A form without a
// zone is read as local time. For example, "02.01.2024" is local midnight, which is 2024-01-01
// 23:00 UTC, or 1704150000.
TEST(MessageDates, LenientParsingTakesMailFormsThenCommonOnes)
{
    LocalZone zone(kCentralEurope);
    struct Case {
        const char* text;
        std::optional<qint64> want;
    };
    const Case cases[] = {
        {"Tue, 02 Jan 2024 10:00:00 +0100", 1704186000},
        {"  2 Jan 2024 10:00:00 +0000 ", 1704189600},
        {"2024-01-02T10:00:00+01:00", 1704186000},
        {"2024-01-02T10:00:00", 1704186000},  // no zone: local time
        {"2.1.2024 10:00", 1704186000},
        {"02.01.2024", 1704150000},
        {"sometime next week", std::nullopt},
        {"", std::nullopt},
    };
    // Free text and an empty string both give no value rather than a zero time.
    for (const Case& c : cases) EXPECT_EQ(parseLenientDate(c.text), c.want) << c.text;
}

// No LocalZone is needed here because every case carries its own zone offset.
TEST(MessageDates, YearsOfFewerThanFourDigitsAndYearsBeforeNineteenSixtyNine)
{
    struct Case {
        const char* text;
        std::optional<qint64> want;
    };
    // Four digits are taken as written. Two digits below 50 are taken as 20xx, and 50 or more as
    // 19xx. Three digits have 1900 added, so "102" gives 2002 and "099" gives 1999, both the same
    // as the two-digit forms "02" and "99".
    const Case cases[] = {
        {"Tue, 28 May 0102 21:38:11 +0500", -58935626509},  // four digits are the year as written: 102
        {"Tue, 28 May 102 21:38:11 +0500", 1022603891},
        {"Tue, 28 May 02 21:38:11 +0500", 1022603891},
        {"28 May 0002 21:38:11 +0500", -62091300109},
        {"28 May 49 21:38:11 +0500", 2505832691},   // 2049
        {"28 May 60 21:38:11 +0500", -302772109},   // 1960, not 2060
        {"28 May 099 21:38:11 +0500", 927909491},   // 1999
        {"Sat, 28 May 1960 21:38:11 +0500", -302772109},
        {"Tue, 28 May 1960 21:38:11 +0500", -302772109},  // a wrong day name does not matter
        {"Tue, 28 May 2002 21:38:11 +0500", 1022603891},
        {"Tue, 28 May 2002 21:38:11 -0000 (GMT)", 1022621891},
    };
    // Both parsers must agree, so the lenient one never reads a mail date differently from the
    // strict one. "-0000 (GMT)" is read as UTC with the comment ignored: 18000 seconds, five
    // hours, after the +0500 case.
    for (const Case& c : cases) {
        EXPECT_EQ(parseMailDate(c.text), c.want) << c.text;
        EXPECT_EQ(parseLenientDate(c.text), c.want) << c.text;
    }
}

TEST(MessageDates, StoredTextHasFourDigitYearsOrIsEmpty)
{
    // The stored form covers only years 1000 to 9999. One second outside either bound gives an
    // empty string, not text with a shorter or longer year.
    LocalZone zone("UTC0");
    EXPECT_EQ(storedDateText(-30610224000), "1000-01-01 00:00:00");
    EXPECT_EQ(storedDateText(253402300799), "9999-12-31 23:59:59");
    EXPECT_EQ(storedDateText(-30610224001), "");
    EXPECT_EQ(storedDateText(253402300800), "");
    struct Case {
        const char* text;
        bool stored;
    };
    // isStoredDate accepts only the exact stored form: zero-padded fields, a real calendar day, an
    // hour below 24, no trailing text and a four-digit year of at least 1000.
    const Case cases[] = {
        {"2021-03-05 09:07:03", true}, {"1000-01-01 00:00:00", true},   {"9999-12-31 23:59:59", true},
        {"0999-12-31 23:59:59", false}, {"2021-02-30 09:07:03", false}, {"2021-03-05 24:00:00", false},
        {"2021-03-05 09:07:03*", false}, {"2021-3-05 09:07:03", false}, {"Tue, 28 May 0102 21:38:11", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isStoredDate(c.text), c.stored) << c.text;
}

// messageDateText chooses the text stored for a message's date. A value with an empty string and
// no value at all are different outcomes, and the table checks which one each case gives.
TEST(MessageDates, UndatedMessagesFallBackToTheirDateField)
{
    LocalZone zone("UTC0");
    const char* const future = "Wed, 01 Jan 2031 00:00:00 +0000";
    // Truncated to an integer for the offsets in the table. The call itself still gets the double
    // kNow.
    const qint64 now = qint64(kNow);
    struct Case {
        const char* name;
        bool hasDate;
        std::optional<qint64> pointInTime;
        const char* dateField;  // nullptr: none
        bool hasFrom;
        std::optional<QString> want;  // empty: no date of its own
    };
    // Five seconds before now still counts as a date of its own, while three seconds before now is
    // kept only with a From field. A future date follows the same split. A Date field the mail
    // parser cannot read is tried leniently. If that fails too, a message with From gets an empty
    // string and one without From gets no value.
    const Case cases[] = {
        {"no date", false, std::nullopt, nullptr, true, QString()},
        {"past", true, now - 3600, "x", false, "2024-12-31 23:00:00"},
        {"five seconds before now is still dated", true, now - 5, "x", false, "2024-12-31 23:59:55"},
        {"three seconds before now, with From", true, now - 3, "Tue, 31 Dec 2024 23:59:57 +0000", true,
         "2024-12-31 23:59:57"},
        {"three seconds before now, no From", true, now - 3, "x", false, std::nullopt},
        {"future, with From", true, 1924992000, future, true, "2031-01-01 00:00:00"},
        {"future, no From", true, 1924992000, future, false, std::nullopt},
        {"unreadable, readable leniently", true, std::nullopt, "2024-01-02T10:00:00Z", true, "2024-01-02 10:00:00"},
        {"unreadable altogether", true, std::nullopt, "someday", true, QString()},
        {"unreadable, no From", true, std::nullopt, "someday", false, std::nullopt},
    };
    for (const Case& c : cases) {
        MessageDate date;
        date.hasDate = c.hasDate;
        date.pointInTime = c.pointInTime;
        // A null dateField leaves the field unset, as for a message that has no Date line.
        if (c.dateField) date.dateField = QString::fromUtf8(c.dateField);
        EXPECT_EQ(messageDateText(date, c.hasFrom, kNow), c.want) << c.name;
    }
}

// Three date sources that the message-date fallback uses: Received fields, mbox separator lines,
// and the stored-text window check.
TEST(MessageDates, ReceivedFieldSeparatorLineAndWindow)
{
    const qint64 jan5 = 1704441600;  // 2024-01-05 08:00:00 UTC
    struct Dated {
        const char* text;
        std::optional<qint64> want;
    };
    // The date is the text after the semicolon. The semicolon inside "(helo x; y)" does not cut
    // it, and a two-digit year here is read as 2024. A zone alone, a bare number with a zone, or
    // no semicolon at all gives no date.
    const Dated received[] = {
        {"from a by b; Fri, 5 Jan 2024 08:00:00 +0000", jan5},
        {"from a by b; Fri, 5 Jan 2024 09:00:00 +0100 (CET)", jan5},
        {"from a (helo x; y) by b; Fri, 5 Jan 2024 08:00:00 +0000", jan5},
        {"from a by b;Fri, 5 Jan 24 08:00:00 +0000", jan5},
        {"from a by b; 2024-01-05 08:00:00 +0000", jan5},
        {"from a by b; +0000", std::nullopt},
        {"from a by b; 1 +0000", std::nullopt},
        {"from a by b", std::nullopt},
    };
    for (const Dated& r : received) EXPECT_EQ(dateFromReceived(r.text), r.want) << r.text;

    // The leading "From " is optional. The asctime-style date may have a trailing zone, so 09:00
    // at +0100 is the same instant as 08:00 UTC. An address alone or a header line gives no date.
    const Dated separators[] = {
        {"From ann@example.org Fri Jan  5 08:00:00 2024", jan5},
        {"ann@example.org Fri Jan  5 08:00:00 2024", jan5},
        {"MAILER-DAEMON Fri Jan 5 09:00:00 2024 +0100", jan5},
        {"ann@example.org", std::nullopt},
        {"Subject: not an envelope line", std::nullopt},
        {"", std::nullopt},
    };
    for (const Dated& s : separators) EXPECT_EQ(dateFromSeparatorLine(s.text), s.want) << s.text;

    struct Window {
        const char* date;
        bool inside;
    };
    // Both bounds count as inside. A text that is not in the stored form, such as an empty string
    // or a mail-style date, is never inside.
    const Window window[] = {
        {"2024-01-01 00:00:00", true}, {"2024-01-31 23:59:59", true},  {"2024-01-15 12:00:00", true},
        {"2023-12-31 23:59:59", false}, {"2024-01-31 23:59:60", false}, {"", false},
        {"Tue, 2 Jan 2024", false},
    };
    for (const Window& w : window)
        EXPECT_EQ(insideDateWindow(w.date, "2024-01-01 00:00:00", "2024-01-31 23:59:59"), w.inside) << w.date;
}

TEST(MessageParsing, MailboxNameTakesTheFirstMatchingAccountName)
{
    // Each entry gives an account name and a folder path. The empty name, the later "Shadow" entry
    // with the same last component as "Work", and a path ending in a slash are there to show which
    // entries never rename anything.
    const std::vector<MailAccount> accounts = {
        {"", "~/Library/Mail/V10/unnamed"},
        {"Work", "~/Library/Mail/V10/IMAP-me@work.example"},
        {"Home", "~/Library/Mail/V2/POP-me@home.example"},
        {"Shadow", "IMAP-me@work.example"},
        {"Empty", "~/Library/Mail/V10/"},
    };
    struct Case {
        const char* mailbox;
        const char* want;
    };
    // The first component of the mailbox is swapped for the name of the first account whose folder
    // ends in that component. "unnamed" keeps its own name because its account has none, and
    // "Local" matches no account.
    const Case cases[] = {
        {"IMAP-me@work.example/INBOX", "Work/INBOX"},
        {"POP-me@home.example/Sent", "Home/Sent"},
        {"unnamed/INBOX", "unnamed/INBOX"},
        {"Local/Archive", "Local/Archive"},
    };
    for (const Case& c : cases) EXPECT_EQ(mailboxWithAccountName(c.mailbox, accounts), c.want) << c.mailbox;
}

// One message checked for every field at once. The local zone is CET, so the 10:00 UTC Date is
// stored as 11:00.
TEST(MessageParsing, FromRecipientsSubjectAndHeaderBlock)
{
    LocalZone zone(kCentralEurope);
    const QByteArray text = "From: \"Ann Example\" <ann@example.org>\n"
                            "To: Bob <bob@example.org>, carol@example.org\n"
                            "Cc: Dan <dan@example.org>\n"
                            "Subject: =?utf-8?b?w5xiZXIgIlF1b3RlcyIgXCBldGMu?=\n" +
                            kDate + "\nHello.\n";
    const Outcome o = parse(text);
    // ASSERT stops this test here on a wrong verdict, so the field checks below never run on a
    // message that was not stored.
    ASSERT_EQ(o.verdict, MessageVerdict::Store);
    EXPECT_EQ(o.msg.fromString, "Ann Example <ann@example.org>");
    // To and Cc recipients are joined with bare commas, in field order, and each keeps its display
    // name.
    EXPECT_EQ(o.msg.toString, "Bob <bob@example.org>,carol@example.org,Dan <dan@example.org>");
    EXPECT_EQ(o.msg.subjectString, QString::fromUtf8("\xC3\x9C" "ber \"Quotes\" \\ etc."));
    EXPECT_EQ(o.msg.dateString, "2024-01-02 11:00:00");
    // The header block is everything up to the first blank line, without that line's line end, and
    // the raw source is the input byte for byte.
    EXPECT_EQ(o.msg.headingsText, QString::fromUtf8(text.left(text.indexOf("\n\n"))));
    EXPECT_EQ(o.msg.rawSource, text);

    // With no blank line and no body, all lines are the header block, minus only the final line
    // end.
    EXPECT_EQ(parse("From: a@example.org\n" + kDate).msg.headingsText, "From: a@example.org\n" + kDate.chopped(1));
    // A first line that is not a field, followed by a blank line, leaves the header block empty.
    // The From line after the blank line is body text.
    EXPECT_EQ(parse("X\n\nFrom: a@example.org\n").msg.headingsText, "");
    // Only the first blank line ends the header block. Blank lines in the body do not move its
    // end.
    EXPECT_EQ(parse(mail(kDate) + "\n\nmore").msg.headingsText, QString::fromUtf8(mail(kDate).left(mail(kDate).indexOf("\n\n"))));
}

// A message of header fields alone, with no empty line after them, has them all as its header block: a file
// that ends with its fields, and every such message of an mbox file, whose separator's empty line is no part of it.
TEST(MessageParsing, AMessageOfHeaderFieldsAloneKeepsThemAsItsHeaderBlock)
{
    // The Message-ID line has no line end, so the case "ending without one" is the bare list of
    // fields.
    const QByteArray fields = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Ping\n" + kDate +
                              "Message-ID: <ping-2@example.org>";
    struct Case {
        const char* what;
        QByteArray text;
        bool mboxSplitting;
    };
    const Case cases[] = {
        {"ending with a line end", fields + "\n", false},
        {"ending without one", fields, false},
        {"cut out of an mbox file", "From ann@example.org Tue Jan  2 10:00:00 2024\n" + fields + "\n", true},
        {"with line ends of a foreign system", QByteArray(fields).replace("\n", "\r\n") + "\r\n", false},
    };
    for (const Case& c : cases) {
        // Only the mbox case sets the splitting flag. The other cases parse the text as a whole
        // file.
        const Outcome o = parse(c.text, wideWindow(), MessageSource{}, kNow, QString(), c.mboxSplitting);
        ASSERT_EQ(o.verdict, MessageVerdict::Store) << c.what;
        EXPECT_EQ(o.msg.headingsText.toUtf8().replace("\r", ""), fields) << c.what;
        EXPECT_EQ(o.msg.subjectString, "Ping") << c.what;
        EXPECT_EQ(o.msg.bodyText, "") << c.what;
    }
}

// A body line that quotes ">>From" is stored as written; a header line of that form reads as Return-path.
TEST(MessageParsing, QuotedFromInTheBodyStaysAsWritten)
{
    // The ">>From" line in the header block sits among real fields. The same form in the body is
    // ordinary text.
    const QByteArray text = "From: Ann <ann@example.org>\n>>From ann@example.org\nSubject: Hoax\n" + kDate +
                            "\n>>From the Hoax or Hack Dept:\nIt is a hoax.\n";
    const Outcome o = parse(text);
    ASSERT_EQ(o.verdict, MessageVerdict::Store);
    EXPECT_EQ(o.msg.bodyText, ">>From the Hoax or Hack Dept:\nIt is a hoax.\n");
    // The header block is rewritten only as read text. The raw source below still holds the
    // original line.
    EXPECT_TRUE(o.msg.headingsText.contains("\nReturn-path: ann@example.org\n")) << o.msg.headingsText.toStdString();
    EXPECT_EQ(o.msg.rawSource, text);
}

// bodyText keeps a single-part plain body whole, with its blank line and final line end. When a
// body is HTML only, it also becomes an attachment named htmlversion.html, which comes first in
// the list.
TEST(MessageParsing, PlainBodyIsKeptWholeAndTheHtmlVersionComesFirst)
{
    const QByteArray plain = "Content-Type: text/plain; charset=utf-8\n\nFirst paragraph.\n\nSecond paragraph.\n";
    const QByteArray html = "Content-Type: text/html; charset=utf-8\n\n<p>Hi</p>";
    const QByteArray pdf = "Content-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\nPDF-DATA";
    struct Case {
        const char* name;
        QByteArray body;
        QString bodyText, htmlBody;
        QStringList attachments;
        int htmlVersionAdded;
    };
    // In the multipart case the line end before a boundary belongs to the boundary, so the plain
    // part loses its final "\n". The HTML alternative gives htmlBody and the htmlversion.html
    // attachment ahead of the PDF.
    const Case cases[] = {
        {"plain, two paragraphs",
         mail(kDate + "Content-Type: text/plain; charset=utf-8\n", "First paragraph.\n\nSecond paragraph.\n"),
         "First paragraph.\n\nSecond paragraph.\n", "", {}, 0},
        {"html only", mail(kDate + "Content-Type: text/html; charset=utf-8\n", "<p>Hi</p>"), "<p>Hi</p>", "<p>Hi</p>",
         {"text/html|htmlversion.html|" + hex("<p>Hi</p>")}, 1},
        {"alternative with an attachment",
         mail(kDate + "Content-Type: multipart/mixed; boundary=m\n",
              "--m\nContent-Type: multipart/alternative; boundary=a\n\n--a\n" + plain + "--a\n" + html +
                  "\n--a--\n--m\n" + pdf + "\n--m--\n"),
         "First paragraph.\n\nSecond paragraph.", "<p>Hi</p>",
         {"text/html|htmlversion.html|" + hex("<p>Hi</p>"), "application/pdf|a.pdf|" + hex("PDF-DATA")}, 1},
    };
    for (const Case& c : cases) {
        const Outcome o = parse(c.body);
        ASSERT_EQ(o.verdict, MessageVerdict::Store) << c.name;
        EXPECT_EQ(o.msg.bodyText, c.bodyText) << c.name;
        EXPECT_EQ(o.msg.htmlBody, c.htmlBody) << c.name;
        EXPECT_EQ(describe(o.msg.attachmentList), c.attachments) << c.name;
        EXPECT_EQ(o.msg.htmlVersionAdded, c.htmlVersionAdded) << c.name;
    }
}

// attachState turns attachments on, largeAttachState turns on a size limit, and largeAttachLimit
// is the limit. As the cases show, a part as long as the limit is kept and a longer one is
// dropped.
TEST(MessageParsing, AttachmentsFollowTheSettings)
{
    // Part sizes after the boundary line end is removed: "K\xF6ln" is 4 bytes, "12345678" 8, "ab"
    // 2, "GIF89a" 6, and the HTML part "<img src=cid:i>" is 15. Parts without a file name are
    // listed as "noname".
    const QByteArray body =
        "--m\nContent-Type: text/plain\n\nbody\n"
        "--m\nContent-Type: text/plain; charset=iso-8859-1\nContent-Disposition: attachment; filename=k.txt\n\nK\xF6ln\n"
        "--m\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n\n12345678\n"
        "--m\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=tiny\n\nab\n"
        "--m\nContent-Type: multipart/related; boundary=r\n\n"
        "--r\nContent-Type: text/html\n\n<img src=cid:i>\n"
        "--r\nContent-Type: image/gif\nContent-ID: <i>\n\nGIF89a\n--r--\n"
        "--m--\n";
    const QByteArray text = mail(kDate + "Content-Type: multipart/mixed; boundary=m\n", body);
    const QString html = "text/html|htmlversion.html|" + hex("<img src=cid:i>");
    const QString latin = "text/plain|k.txt|" + QString::fromLatin1(QByteArray("K\xF6ln").toHex());
    const QString noname = "application/octet-stream|noname|" + hex("12345678");
    const QString tiny = "application/octet-stream|tiny|" + hex("ab");
    const QString gif = "image/gif|noname|" + hex("GIF89a");
    struct Case {
        const char* name;
        int attachState, largeAttachState;
        float limit;
        QStringList want;
        QString texts;
    };
    // With a limit of 5, the 8-byte and 6-byte parts are dropped and the 4-byte and 2-byte ones
    // are kept. The 15-byte HTML version stays in every case, and it is the only thing kept when
    // attachments are off. attachContentsText holds the text attachment turned from Latin-1 into
    // Unicode, and is empty when attachments are off.
    const Case cases[] = {
        {"all", 1, 0, 0, {html, latin, noname, tiny, gif}, QString::fromUtf8("K\xC3\xB6ln")},
        {"limit at exactly the length keeps it", 1, 1, 8, {html, latin, noname, tiny, gif},
         QString::fromUtf8("K\xC3\xB6ln")},
        {"limit below the length drops it", 1, 1, 7, {html, latin, tiny, gif}, QString::fromUtf8("K\xC3\xB6ln")},
        {"limit drops small ones too", 1, 1, 5, {html, latin, tiny}, QString::fromUtf8("K\xC3\xB6ln")},
        {"attachments off", 0, 0, 0, {html}, ""},
    };
    for (const Case& c : cases) {
        RunSettings s = wideWindow();
        s.attachState = c.attachState;
        s.largeAttachState = c.largeAttachState;
        s.largeAttachLimit = c.limit;
        const Outcome o = parse(text, s);
        ASSERT_EQ(o.verdict, MessageVerdict::Store) << c.name;
        EXPECT_EQ(describe(o.msg.attachmentList), c.want) << c.name;
        EXPECT_EQ(o.msg.attachContentsText, c.texts) << c.name;
    }
}

// An attachment of one or two bytes is kept like any other. Only in a partial download of Mail (a .partial.emlx
// file) is so short a part a placeholder, which takes the next part collected for the message in its place.
TEST(MessageParsing, OnlyAPartialDownloadHasPlaceholdersForItsParts)
{
    // The attachments "z" (one byte) and "ok" (two bytes) are short enough to act as placeholders
    // in a partial download.
    const QByteArray text = mail(kDate + "Content-Type: multipart/mixed; boundary=m\n",
                                 "--m\nContent-Type: text/plain\n\nbody\n"
                                 "--m\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                                 "filename=one\n\nz\n"
                                 "--m\nContent-Type: text/plain; charset=us-ascii\nContent-Disposition: attachment; "
                                 "filename=two.txt\n\nok\n--m--\n");
    const QString one = "application/octet-stream|one|" + hex("z");
    const QString two = "text/plain|two.txt|" + hex("ok");
    struct Case {
        QString path;
        std::vector<QByteArray> collected;
        QStringList want;
        QString texts;
    };
    // Only a file name ending in ".partial.emlx" counts. A folder named "partial.mbox" does not.
    // Collected parts take the places of the placeholders in order, and a placeholder left without
    // a collected part is dropped. When parts are replaced, the text attachment contents come out
    // empty.
    const Case cases[] = {
        {"", {}, {one, two}, "ok"},
        {"/m/Import/5.eml", {}, {one, two}, "ok"},
        {"/m/partial.mbox/Messages/5.emlx", {"FULL"}, {one, two}, "ok"},
        {"/m/INBOX.mbox/Messages/5.partial.emlx", {"FULL-1", "FULL-2"},
         {"application/octet-stream|one|" + hex("FULL-1"), "text/plain|two.txt|" + hex("FULL-2")}, ""},
        {"/m/INBOX.mbox/Messages/5.partial.emlx", {"FULL-1"}, {"application/octet-stream|one|" + hex("FULL-1")}, ""},
        {"/m/INBOX.mbox/Messages/5.partial.emlx", {}, {}, ""},
    };
    for (const Case& c : cases) {
        MessageSource source;
        source.path = c.path;
        source.partialParts = c.collected;
        const Outcome o = parse(text, wideWindow(), source);
        ASSERT_EQ(o.verdict, MessageVerdict::Store) << c.path.toStdString();
        EXPECT_EQ(describe(o.msg.attachmentList), c.want) << c.path.toStdString();
        EXPECT_EQ(o.msg.attachContentsText, c.texts) << c.path.toStdString();
    }
}

TEST(MessageParsing, LatinOneMessageKeepsItsBytesAndReadsAsText)
{
    // A fixture whose bytes are Latin-1. The header block is compared as Latin-1 text, while the
    // raw source must equal the file byte for byte.
    const QByteArray bytes = readFixture("latin1.eml");
    ASSERT_FALSE(bytes.isEmpty());
    const Outcome o = parse(bytes);
    ASSERT_EQ(o.verdict, MessageVerdict::Store);
    EXPECT_EQ(o.msg.rawSource, bytes);
    EXPECT_EQ(o.msg.fromString, QString::fromUtf8("J\xC3\xB6rg M\xC3\xBCller <joerg@example.de>"));
    // A quoted display name keeps its quotes and backslash escapes as written.
    EXPECT_EQ(o.msg.toString, "\"Anna \\\"Q\\\" Back\\\\slash\" <anna@example.org>");
    EXPECT_EQ(o.msg.subjectString, QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \\ \"quoted\""));
    EXPECT_EQ(o.msg.headingsText, QString::fromLatin1(bytes.left(bytes.indexOf("\n\n"))));
    EXPECT_EQ(o.msg.bodyText,
              QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e, sch\xC3\xB6ne Tage.\n\nZweiter Absatz mit \\ Backslash und \"Zitat\".\n"));
}

// Under "UTC0" the stored dates equal the UTC times in the fields, and the window is all of
// January 2024.
TEST(MessageParsing, DateWindowAndItsFallbacks)
{
    LocalZone zone("UTC0");
    RunSettings january = wideWindow();
    january.archiveBeginDate = "2024-01-01 00:00:00";
    january.archiveEndDate = "2024-01-31 23:59:59";
    struct Case {
        const char* name;
        QByteArray text;
        MessageVerdict verdict;
        QString date;
    };
    // The Received date is used only when there is no Date field. A message with neither, and with
    // no file to date it, is left out. A future date with From is left out here only because 2031
    // lies outside January.
    const Case cases[] = {
        {"inside", mail(kDate), MessageVerdict::Store, "2024-01-02 10:00:00"},
        {"on the end bound", mail("Date: Wed, 31 Jan 2024 23:59:59 +0000\n"), MessageVerdict::Store, "2024-01-31 23:59:59"},
        {"outside", mail("Date: Thu, 01 Feb 2024 00:00:00 +0000\n"), MessageVerdict::Skipped, ""},
        {"no date, received inside", mail("Received: from a by b; 2024-01-05 08:00:00 +0000\n"),
         MessageVerdict::Store, "2024-01-05 08:00:00"},
        {"no date, received in mail form", mail("Received: from a by b; Fri, 5 Jan 2024 08:00:00 +0000\n"),
         MessageVerdict::Store, "2024-01-05 08:00:00"},
        {"no date, received outside", mail("Received: from a by b; Fri, 5 Jan 2018 08:00:00 +0000\n"),
         MessageVerdict::Skipped, ""},
        {"no date, no received, no file", mail(""), MessageVerdict::Skipped, ""},
        {"future, with From", mail("Date: Wed, 01 Jan 2031 00:00:00 +0000\n"), MessageVerdict::Skipped, ""},
        {"future, no From", "Subject: s\nDate: Wed, 01 Jan 2031 00:00:00 +0000\n\nx", MessageVerdict::Skipped, ""},
    };
    for (const Case& c : cases) {
        const Outcome o = parse(c.text, january);
        EXPECT_EQ(o.verdict, c.verdict) << c.name;
        // A skipped message's fields are not checked, so only stored ones are compared.
        if (c.verdict == MessageVerdict::Store) {
            EXPECT_EQ(o.msg.dateString, c.date) << c.name;
        }
    }
    // A future date is stored as it stands when the window takes it.
    const Outcome future = parse(mail("Date: Wed, 01 Jan 2031 00:00:00 +0000\n"));
    EXPECT_EQ(future.verdict, MessageVerdict::Store);
    EXPECT_EQ(future.msg.dateString, "2031-01-01 00:00:00");
}

// With every date pop-up on "All" no message is left out for its date, however odd or missing that date is, and
// every one is stored with a date of the stored form.
TEST(MessageParsing, WithEveryDateOnAllNoMessageIsLeftOutForItsDate)
{
    // The window used for storing is the wide one. The file dated 2023-06-01 12:00 UTC is passed
    // as datedFile so it can stand in for a missing date.
    LocalZone zone("UTC0");
    TestHome home;
    const QString file = fileOfJuneFirst(home);
    struct Case {
        const char* name;
        QByteArray text;
        QString date;
    };
    // Year 102 falls below the stored range, so the file's time is used instead. A date after
    // 2050, and a future date without From, are stored as written. An unreadable date without From
    // also falls back to the file.
    const Case cases[] = {
        {"year 102", mail("Date: Thu, 22 Aug 0102 10:00:00 +0000\n"), "2023-06-01 12:00:00"},
        {"after 2050", mail("Date: Sat, 01 Jan 2052 00:00:00 +0000\n"), "2052-01-01 00:00:00"},
        {"no date, no received", mail(""), "2023-06-01 12:00:00"},
        {"no date, received in mail form", mail("Received: from a by b; Fri, 5 Jan 2024 08:00:00 +0000\n"),
         "2024-01-05 08:00:00"},
        {"future, no From", "Subject: s\nDate: Wed, 01 Jan 2031 00:00:00 +0000\n\nx", "2031-01-01 00:00:00"},
        {"unreadable, no From", "Subject: s\nDate: someday\n\nx", "2023-06-01 12:00:00"},
    };
    RunSettings january = wideWindow();
    january.archiveBeginDate = "2024-01-01 00:00:00";
    january.archiveEndDate = "2024-01-31 23:59:59";
    for (const Case& c : cases) {
        const Outcome o = parse(c.text, wideWindow(), MessageSource{}, kNow, file);
        EXPECT_EQ(o.verdict, MessageVerdict::Store) << c.name;
        EXPECT_EQ(o.msg.dateString, c.date) << c.name;
        // A chosen window takes or leaves each by that same date.
        const bool inJanuary = c.date.startsWith("2024-01");
        EXPECT_EQ(parse(c.text, january, MessageSource{}, kNow, file).verdict,
                  inJanuary ? MessageVerdict::Store : MessageVerdict::Skipped)
            << c.name;
    }
    // Without a file to date it, a message that gives no date of its own is left out.
    EXPECT_EQ(parse(mail("")).verdict, MessageVerdict::Skipped);
}

// A Date field that cannot be read gives way to the newest Received field, then the mbox separator line or the
// date Mail received the message, then the file's modification time.
TEST(MessageParsing, AMessageWithoutAReadableDateTakesTheNextDateItHas)
{
    LocalZone zone("UTC0");
    TestHome home;
    const QString file = fileOfJuneFirst(home);
    const QByteArray received = "Received: from a by b; Fri, 5 Jan 2024 08:00:00 +0000\n";
    // Neither field can be read: 31 February at 25:61 is not a real time, and "whenever" is no
    // date. This makes the cases below reach the fallbacks after them.
    const QByteArray unreadable = "Date: Tue, 31 Feb 2002 25:61:00 +0000\nReceived: from a by b; whenever\n";
    // The property list Mail writes after the message in an .emlx file. Its date-received value,
    // 1704614400, is stored as 2024-01-07 08:00:00 in the case below.
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
                             "\t<key>date-received</key>\n\t<integer>1704614400</integer>\n"
                             "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n";
    struct Case {
        const char* name;
        QByteArray text;
        bool mboxSplitting;
        QString path;
        QString date;
    };
    // A three-digit year "102" becomes 2002, like "02". The +0500 offset moves 21:38:11 to
    // 16:38:11 UTC. The property list's date counts only when the path ends in .emlx. For an .eml
    // file it stays text, and the file's time is used.
    const Case cases[] = {
        {"a two-digit year", mail("Date: Tue, 28 May 02 21:38:11 +0500\n"), false, {}, "2002-05-28 16:38:11"},
        {"a three-digit year", mail("Date: Tue, 28 May 102 21:38:11 +0500\n"), false, {}, "2002-05-28 16:38:11"},
        {"unreadable date, received", mail("Date: someday\n" + received), false, {}, "2024-01-05 08:00:00"},
        {"mbox separator", "From ann@example.org Sat Jan  6 08:00:00 2024\n" + mail(unreadable), true, {},
         "2024-01-06 08:00:00"},
        {"date Mail received it", "120\n" + mail(unreadable) + plist, false, "1.emlx", "2024-01-07 08:00:00"},
        {"a plain message's property list is its text", mail(unreadable) + plist, false, "1.eml",
         "2023-06-01 12:00:00"},
        {"nothing but the file", mail(unreadable), false, {}, "2023-06-01 12:00:00"},
    };
    for (const Case& c : cases) {
        RunSettings settings = wideWindow();
        // The mbox cases need both the run setting and the splitting flag of the context, so both
        // are set from the same field.
        settings.mboxMode = c.mboxSplitting;
        MessageSource source;
        source.path = c.path;
        const Outcome o = parse(c.text, settings, source, kNow, file, c.mboxSplitting);
        EXPECT_EQ(o.verdict, MessageVerdict::Store) << c.name;
        EXPECT_EQ(o.msg.dateString, c.date) << c.name;
    }
}

// With no From, To or Subject, a body of one paragraph is Empty, while two paragraphs, or a
// Subject alone, are enough to store the message.
TEST(MessageParsing, MessageWithoutSenderRecipientsOrSubject)
{
    const QByteArray headers = "Date: Tue, 02 Jan 2024 10:00:00 +0000\n\n";
    EXPECT_EQ(parse(headers + "one paragraph\n").verdict, MessageVerdict::Empty);
    EXPECT_EQ(parse(headers + "one\n\ntwo\n").verdict, MessageVerdict::Store);
    EXPECT_EQ(parse("Subject: s\n" + headers + "one paragraph\n").verdict, MessageVerdict::Store);
}

// A stray first line makes GMime give up, yet the fields are still read from the text and the raw
// source is kept unchanged.
TEST(MessageParsing, MessageThatGMimeCannotReadStillReachesTheStore)
{
    // A stray first line makes GMime give up on the message; its fields are read all the same.
    const QByteArray text = "\x01garbage line\n" + mail(kDate, "Body.\n");
    const Outcome o = parse(text);
    ASSERT_EQ(o.verdict, MessageVerdict::Store);
    EXPECT_EQ(o.msg.rawSource, text);
    EXPECT_EQ(o.msg.fromString, "Ann <ann@example.org>");
    EXPECT_EQ(o.msg.subjectString, "Hi");
    EXPECT_EQ(o.msg.bodyText, "Body.\n");

    // Text without any header field is a body, and the date rules decide: here it has none.
    RunSettings january = wideWindow();
    january.archiveBeginDate = "2024-01-01 00:00:00";
    january.archiveEndDate = "2024-01-31 23:59:59";
    // Without any field the text has no date of its own and no dated file, so the January window
    // leaves it out.
    EXPECT_EQ(parse("no header here\n\nat all\n", january).verdict, MessageVerdict::Skipped);
}

// readMessageSource reads the fixture file as one text and passes the mailbox name through.
// parseMessage then removes the .emlx framing for the fields and body.
TEST(MessageParsing, EmlxLosesItsFramingButKeepsItInTheRawSource)
{
    const QString path = fixturePath("tagged.emlx");
    MessageSource source = readMessageSource(SourceFile{path, "INBOX"}, 0, 0, QByteArray());
    ASSERT_EQ(source.texts.size(), 1u);
    EXPECT_EQ(source.mailboxName, "INBOX");
    MimeMessage mime;
    CurrentMessage msg;
    // A value left over from an earlier message. The check below shows that parsing clears it when
    // the new message has no notes.
    msg.tagNotes = "left from the previous message";
    const RunSettings settings = wideWindow();
    MessageContext context{settings, source, false, 0, kNow};
    ASSERT_EQ(parseMessage(source.texts[0], msg, mime, context), MessageVerdict::Store);
    // The raw source is the whole file, framing and property list included, while the header block
    // starts at the first field.
    EXPECT_EQ(msg.rawSource, readFixture("tagged.emlx"));
    EXPECT_TRUE(msg.headingsText.startsWith("From: Sender <sender@example.com>\n"));
    EXPECT_EQ(msg.bodyText, "Body line.\n");
    EXPECT_EQ(msg.tagKeywords, "alpha beta");
    EXPECT_EQ(msg.mailTagsKeywords, "alpha beta");
    EXPECT_EQ(msg.tagPriority, "3");
    EXPECT_EQ(msg.tagNotes, "");
    EXPECT_EQ(msg.currentMailbox, "INBOX");
}

// Only Mail's own files (.emlx, .partial.emlx) carry its framing and MailTags: any other message that ends in
// a property list keeps it as text, and sets no tags.
TEST(MessageParsing, FramingAndMailTagsComeFromMailsOwnFilesOnly)
{
    // A property list with MailTags keys. Through the framing it becomes tagCategory "Injected"
    // and tagPriority "5".
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
                             "\t<key>mailTagsProject</key>\n\t<string>Injected</string>\n"
                             "\t<key>mailTagsPriority</key>\n\t<integer>5</integer>\n</dict>\n</plist>\n";
    const QByteArray message = mail(kDate, "See you.\n");
    // Mail's framing: the message's byte count on its own line, then the message, then the
    // property list.
    const QByteArray framed = QByteArray::number(message.size()) + "\n" + message + plist;
    const QByteArray envelope = "From a@example.org Tue Jan  2 10:00:00 2024\n";
    struct Case {
        QString path;  // empty: a message cut out of an mbox file
        QByteArray text;
        bool framing;
    };
    // The .emlx check ignores case, so "3.EMLX" is framed. An .eml file, a file without an
    // extension, and an mbox message keep the property list as body text and get no tags.
    const Case cases[] = {
        {"Mail/V10/a/INBOX.mbox/Messages/1.emlx", framed, true},
        {"Mail/V10/a/INBOX.mbox/Messages/2.partial.emlx", framed, true},
        {"Import/3.EMLX", framed, true},
        {"Import/4.eml", message + plist, false},
        {"Import/saved message", message + plist, false},
        {"", envelope + message + plist, false},
    };
    for (const Case& c : cases) {
        MessageSource source;
        source.path = c.path;
        RunSettings settings = wideWindow();
        settings.mboxMode = c.path.isEmpty();
        const Outcome o = parse(c.text, settings, source, kNow, QString(), c.path.isEmpty());
        ASSERT_EQ(o.verdict, MessageVerdict::Store) << c.path.toStdString();
        // An mbox message's raw source loses its envelope line. Every other raw source is the
        // input as given.
        EXPECT_EQ(o.msg.rawSource, c.path.isEmpty() ? message + plist : c.text) << c.path.toStdString();
        EXPECT_EQ(o.msg.tagCategory, c.framing ? "Injected" : "") << c.path.toStdString();
        EXPECT_EQ(o.msg.tagPriority, c.framing ? "5" : "") << c.path.toStdString();
        EXPECT_EQ(o.msg.bodyText.contains("mailTagsProject"), !c.framing) << c.path.toStdString();
        EXPECT_TRUE(o.msg.bodyText.startsWith("See you.\n")) << c.path.toStdString();
    }
}

// Whether a message is read, and how it is read, depends on the path and the mboxMode argument.
TEST(MessageSource, PathsDecideWhatIsRead)
{
    TestHome home;
    // Uses CRLF and a lone CR. Both come back as "\n", so "\r\rbody" gives the blank line before
    // the body.
    const QString eml = home.write("Mail/x.mbox/Messages/1.eml", "From: a@example.org\r\nSubject: s\r\rbody\r\n");
    const QString inAttachments = home.write("Mail/x.mbox/Attachments/2/a.eml", "From: a@example.org\n\nx\n");
    const QByteArray mboxText = "From a@b Mon Jan  1 10:00:00 2024\nSubject: one\n\n1\nFrom c@d Tue Jan  2 10:00:00 2024\n"
                                "Subject: two\n\n2\n";
    const QString mbox = home.write("mail.eml.old", mboxText);
    struct Case {
        SourceFile source;
        int mboxMode;
        bool fromFile;
        QList<QByteArray> texts;
    };
    // An embedded line end in the mailbox name does not change the text read. A file given with
    // its third field set is treated as a file but yields no text. Property lists, archives, PDFs
    // and an empty path are not message files at all.
    const Case cases[] = {
        {{eml, "x\n/INBOX"}, 0, true, {"From: a@example.org\nSubject: s\n\nbody\n"}},
        {{eml, "x"}, 1, true, {"From: a@example.org\nSubject: s\n\nbody\n"}},
        {{inAttachments, "x", true}, 0, true, {}},
        // A file read here is one message whatever it holds: only the mbox splitter cuts messages out.
        {{mbox, "m"}, 1, true, {mboxText}},
        {{home.file("missing.emlx"), "x"}, 0, true, {}},  // nothing read: no message to parse
        {{home.file("Info.plist"), "x"}, 0, false, {}},
        {{home.file("a.zip"), "x"}, 0, false, {}},
        {{home.file("a.pdf"), "x"}, 0, false, {}},
        {{"", "x"}, 0, false, {}},
    };
    for (const Case& c : cases) {
        const MessageSource s = readMessageSource(c.source, c.mboxMode, 0, QByteArray());
        EXPECT_EQ(s.fromFile, c.fromFile) << c.source.path.toStdString();
        EXPECT_EQ(QList<QByteArray>(s.texts.begin(), s.texts.end()), c.texts) << c.source.path.toStdString();
    }
    // The line end inside the given mailbox name is dropped from mailboxName.
    EXPECT_EQ(readMessageSource(SourceFile{eml, "x\n/INBOX"}, 0, 0, {}).mailboxName, "x/INBOX");
    // A file that cannot be opened leaves no text, and the operating system's error text is kept
    // in readError.
    EXPECT_EQ(readMessageSource(SourceFile{home.file("missing.emlx"), "x"}, 0, 0, {}).readError.toStdString(),
              "No such file or directory");
}

// A message cut out of an mbox file loses its envelope line, and only that: a first line that is none (a file's
// text before its first envelope line) stays. It keeps the mailbox the splitter gave it.
TEST(MessageSource, MboxMessageLosesItsEnvelopeLineAndKeepsItsMailbox)
{
    // The first line is a Subject field, not an envelope line, so it is kept, which the second
    // case checks.
    const QByteArray message = "Subject: first line, not an envelope\nFrom: a@example.org\n" + kDate + "\nBody.\n";
    struct Case {
        QByteArray text;
        QByteArray raw;
        const char* subject;
    };
    // A byte order mark before the envelope line is removed along with that line, so all three
    // cases give the same raw source.
    const Case cases[] = {
        {"From a@b Mon Jan  1 10:00:00 2024\n" + message, message, "first line, not an envelope"},
        {message, message, "first line, not an envelope"},
        {"\xEF\xBB\xBF" "From a@b Mon Jan  1 10:00:00 2024\n" + message, message, "first line, not an envelope"},
    };
    for (const Case& c : cases) {
        // The given text is used in place of reading the file, so the path and mailbox name here
        // are never opened, and fromFile stays false.
        MessageSource source = readMessageSource(SourceFile{"ignored.mbox", "ignored"}, 1, 1, c.text);
        EXPECT_FALSE(source.fromFile);
        ASSERT_EQ(source.texts.size(), 1u);
        RunSettings settings = wideWindow();
        settings.mboxMode = 1;
        MimeMessage mime;
        CurrentMessage msg;
        // Set before parsing. The check below shows that parsing an mbox message keeps this value
        // rather than taking the source's mailbox name.
        msg.currentMailbox = "Archive/list";
        MessageContext context{settings, source, true, 0, kNow};
        ASSERT_EQ(parseMessage(source.texts[0], msg, mime, context), MessageVerdict::Store);
        EXPECT_EQ(msg.rawSource, c.raw);
        EXPECT_EQ(msg.subjectString, c.subject);
        EXPECT_EQ(msg.fromString, "a@example.org");
        EXPECT_EQ(msg.currentMailbox, "Archive/list");
    }
}

// A byte order mark that an editor wrote before a message is passed over: the message is read and stored whole,
// from its first field on.
TEST(MessageParsing, AByteOrderMarkBeforeTheMessageIsPassedOver)
{
    // A byte order mark before a file's first field is skipped for reading, and it is also left
    // out of the raw source.
    const QByteArray message = mail(kDate, "See you.\n");
    MessageSource source;
    source.path = "Import/saved.eml";
    const Outcome o = parse("\xEF\xBB\xBF" + message, wideWindow(), source);
    ASSERT_EQ(o.verdict, MessageVerdict::Store);
    EXPECT_EQ(o.msg.fromString, "Ann <ann@example.org>");
    EXPECT_EQ(o.msg.subjectString, "Hi");
    EXPECT_EQ(o.msg.rawSource, message);
}

TEST(MessageSource, PartialDownloadIsCompletedFromItsAttachmentFolderAndPartFiles)
{
    // A fixture partial download, with its Attachments folder and its part files beside it.
    const QString path = fixturePath("PartialMailbox.mbox/Messages/123.partial.emlx");
    MessageSource source = readMessageSource(SourceFile{path, "PartialMailbox"}, 0, 0, QByteArray());
    ASSERT_EQ(source.texts.size(), 1u);
    const QByteArray report = readFixture("PartialMailbox.mbox/Attachments/123/2/report.pdf");
    ASSERT_FALSE(report.isEmpty());
    // The file named in the message goes into its part, on lines of its own; the part files of this message
    // (not of message 1234) follow in number order.
    EXPECT_TRUE(source.texts[0].contains("X-Apple-Content-Length: 21\n\n" + report.toBase64() + "\n--XX\n"));
    const QList<QByteArray> parts(source.partialParts.begin(), source.partialParts.end());
    // Part files are ordered by number, so part 3 comes before part 10 even though "10" sorts
    // first as text. Bytes such as NUL and 0xFF come through, which is why the expected value is
    // given with an explicit length of 12.
    EXPECT_EQ(parts, (QList<QByteArray>{QByteArray("PART-THREE\0\xff", 12), "PART-TEN-DATA"}));

    MimeMessage mime;
    CurrentMessage msg;
    const RunSettings settings = wideWindow();
    MessageContext context{settings, source, false, 0, kNow};
    ASSERT_EQ(parseMessage(source.texts[0], msg, mime, context), MessageVerdict::Store);
    EXPECT_EQ(msg.bodyText, "See attached.");
    // The PDF comes from the placed base64. The two collected parts take the places of the short
    // placeholder parts, in order.
    EXPECT_EQ(describe(msg.attachmentList),
              (QStringList{"application/pdf|report.pdf|" + QString::fromLatin1(report.toHex()),
                           "image/png|noname|" + QString::fromLatin1(QByteArray("PART-THREE\0\xff", 12).toHex()),
                           "application/octet-stream|noname|" + hex("PART-TEN-DATA")}));
    // The raw source is the completed text, so it holds the placed file as well.
    EXPECT_TRUE(msg.rawSource.contains(report.toBase64()));
}

// A file from the Attachments folder is placed in the text only when a blank line follows within
// 500 characters of the part's "name=".
TEST(MessageSource, PartialFileIsPlacedOnlyAfterABlankLineNearItsName)
{
    TestHome home;
    // The X-Pad line of 500 characters comes between "name=" and the blank line, so the file
    // cannot be placed.
    const QByteArray far = "From: a@example.org\n" + kDate +
                           "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\nx\n"
                           "--B\nContent-Type: application/pdf; name=\"far.pdf\"\n" +
                           "X-Pad: " + QByteArray(500, 'p') + "\n\n\n--B--\n";
    const QString path = home.write("M/INBOX.mbox/Messages/7.partial.emlx", far);
    home.write("M/INBOX.mbox/Attachments/7/2/far.pdf", "FAR-PDF");
    const MessageSource source = readMessageSource(SourceFile{path, "INBOX"}, 0, 0, QByteArray());
    ASSERT_EQ(source.texts.size(), 1u);
    EXPECT_EQ(source.texts[0], far);  // no blank line within 500 characters of "name="
    const QList<QByteArray> parts(source.partialParts.begin(), source.partialParts.end());
    // The file that could not be placed is collected as a part instead, so it can still fill an
    // empty attachment part.
    EXPECT_EQ(parts, QList<QByteArray>{"FAR-PDF"});  // so an empty part takes it instead
}

// The attachment folder of a partial download is the one beside the message file's own Messages folder, whatever
// other folders of its path start with "Messages".
TEST(MessageSource, PartialDownloadFindsTheAttachmentFolderBesideItsOwnMessagesFolder)
{
    // The PDF part is base64 encoded with an empty body, so the placed base64 decodes back to the
    // file's bytes.
    const QByteArray text = "From: a@example.org\n" + kDate +
                            "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\nx\n"
                            "--B\nContent-Type: application/pdf; name=\"a.pdf\"\n"
                            "Content-Transfer-Encoding: base64\n\n\n--B--\n";
    const QByteArray pdf = "%PDF-A-FILE";
    // Each path has other folders starting with "Messages". Only the Messages folder that holds
    // the message file decides where Attachments is.
    const QString mailboxes[] = {
        "Library/Mail/V10/ACCOUNT/INBOX.mbox",
        "Library/Mail/V10/ACCOUNT/Messages 2019.mbox",
        "Library/Mail/V10/ACCOUNT/Messages.mbox",
        "Messages/Library/Mail/V10/ACCOUNT/INBOX.mbox",
        "home/Messages/Library/Mail/V10/ACCOUNT/Messages 2019.mbox/Data/1/Messages 2.mbox",
        "Messages/Library/Mail/V10/ACCOUNT/Old.mbox/UUID/Data/2/Messages",
    };
    for (const QString& mailbox : mailboxes) {
        TestHome home;
        // A path already ending in Messages is used as the message folder itself. The others get a
        // Messages folder added.
        const QString messages = mailbox.endsWith("/Messages") ? mailbox : mailbox + "/Messages";
        // Swaps the final "Messages" for "Attachments". For example, ".../Data/2/Messages" becomes
        // ".../Data/2/Attachments".
        const QString attachments = messages.chopped(QStringLiteral("Messages").size()) + "Attachments";
        const QString path = home.write(messages + "/8.partial.emlx", text);
        home.write(attachments + "/8/2/a.pdf", pdf);
        const MessageSource source = readMessageSource(SourceFile{path, "x"}, 0, 0, QByteArray());
        ASSERT_EQ(source.texts.size(), 1u) << mailbox.toStdString();
        EXPECT_TRUE(source.texts[0].contains("base64\n\n" + pdf.toBase64() + "\n")) << mailbox.toStdString();
        // Once the file has been placed in the text there is nothing left over to collect.
        EXPECT_TRUE(source.partialParts.empty()) << mailbox.toStdString();
        const Outcome o = parse(source.texts[0], wideWindow(), source);
        EXPECT_EQ(describe(o.msg.attachmentList),
                  QStringList{"application/pdf|a.pdf|" + QString::fromLatin1(pdf.toHex())})
            << mailbox.toStdString();
    }
}

// Only a partial download has parts to collect: no other message takes one, whatever its path is named.
TEST(MessageSource, OnlyAPartialDownloadCollectsPartFiles)
{
    // Both messages have the same text. Only their file names and part files differ.
    TestHome home;
    const QByteArray text = "From: a@example.org\n" + kDate + "\nx\n";
    const QString whole = home.write("Mail/Impartial.mbox/Messages/5.emlx", text);
    // A part-file name built from the whole message's name. Since 5.emlx is no partial download,
    // the file is not collected.
    home.write("Mail/Impartial.mbox/Messages/5.emlx.2.emlxpart", "NOT-A-PART");
    // "Impartial" contains "partial", yet only the ".partial.emlx" file name makes a message a
    // partial download.
    const QString partial = home.write("Mail/Impartial.mbox/Messages/6.partial.emlx", text);
    home.write("Mail/Impartial.mbox/Messages/6.2.emlxpart", "PART");
    const MessageSource wholeSource = readMessageSource(SourceFile{whole, "x"}, 0, 0, QByteArray());
    EXPECT_EQ(wholeSource.partialParts.size(), 0u);
    const MessageSource partialSource = readMessageSource(SourceFile{partial, "x"}, 0, 0, QByteArray());
    EXPECT_EQ(QList<QByteArray>(partialSource.partialParts.begin(), partialSource.partialParts.end()),
              QList<QByteArray>{"PART"});
}

// Each test gets a controller on a new database in its own scratch directory, and a worker with a
// store log and a debug log there.
class DoOneEmailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // PlatformDouble stands in for the platform, and the list of arguments is empty.
        controller = std::make_unique<VelloranController>(platform, QStringList{});
        // The database path is given through the settings form, the same way openDatabase finds
        // it.
        controller->settingsUi->dbPath->setText(home.file("archive.db"));
        controller->openDatabase();
        // ASSERT in SetUp ends the test before the body runs when no database is open.
        ASSERT_TRUE(controller->archiveDb.isOpen());
        RunSettings s = wideWindow();
        s.storeLogPath = home.file("store.log");
        s.debugLog = 1;
        s.debugLogPath = home.file("debug.log");
        worker = std::make_unique<ArchiveWorker>(*controller, s, RunCounters{});
    }
    // Releases the worker at the end of each test, ahead of the controller it was built from.
    void TearDown() override { worker.reset(); }

    QByteArray debugLog()
    {
        // Flushes the worker's buffered lines so the file read below holds them. Returns empty
        // when the log cannot be opened.
        worker->debugLogFile->flush();
        QFile f(home.file("debug.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Archives the messages of an mbox file.
    void archiveMbox(const QString& path, const QString& mailbox)
    {
        // mboxMode must be set before doMboxFile, and finishParsing is called after it, as in
        // every test of this fixture.
        worker->settings.mboxMode = 1;
        worker->currentSource = {path, mailbox};
        worker->doMboxFile();
        worker->finishParsing();
    }

    // The first column of each row the query answers.
    QStringList column(const QString& sql)
    {
        QStringList out;
        // The callback returns 0 so SQLite goes on to the next row. A result other than SQLITE_OK
        // fails the test and names the query.
        EXPECT_EQ(controller->archiveDb.exec(sql,
                                             [&](const Row& r) {
                                                 out << QString::fromUtf8(r.bytes(0));
                                                 return 0;
                                             }),
                  SQLITE_OK)
            << sql.toStdString();
        return out;
    }

    // Declared first, so the scratch directory outlives the platform, controller and worker
    // declared after it.
    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
    std::unique_ptr<ArchiveWorker> worker;
};

TEST_F(DoOneEmailTest, CountsMessagesInsideTheWindowAndLogsEachFile)
{
    // Only a begin bound is set, so the window is open towards the future.
    worker->settings.archiveBeginDate = "2020-01-01 00:00:00";  // a chosen window
    // Has a Date field but no From, To or Subject, and a body of one paragraph.
    const QString empty = home.write("Mail/A.mbox/Messages/1.emlx", "Date: Tue, 02 Jan 2024 10:00:00 +0000\n\nx\n");
    // Has no date of its own. The file time set below, 2019, falls before the window.
    const QString undated = home.write("Mail/A.mbox/Messages/2.emlx", "Subject: s\n\nx\n");
    {
        // Dated by the file alone, before the window.
        QFile file(undated);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2019, 6, 1), QTime(12, 0), Qt::UTC),
                                     QFileDevice::FileModificationTime));
    }
    worker->currentSource = {empty, "A"};
    worker->doOneEmail();
    worker->finishParsing();
    // The first file gives a listCount of 1.
    EXPECT_EQ(worker->counters.listCount, 1);
    EXPECT_EQ(worker->msg.currentFilePath, empty);
    EXPECT_EQ(worker->msg.currentMailbox, "A");
    EXPECT_EQ(worker->counters.outsideDates, 0);
    worker->currentSource = {undated, "B"};
    worker->doOneEmail();
    worker->finishParsing();
    // The left-out message adds nothing to listCount and is counted in outsideDates instead.
    EXPECT_EQ(worker->counters.listCount, 1);
    EXPECT_EQ(worker->counters.outsideDates, 1);  // left out for its date, and counted so
    EXPECT_EQ(worker->msg.currentFilePath, undated);
    // Not a message file: currentFilePath still names the previous file, and nothing is written to
    // the debug log.
    worker->currentSource = {home.file("Mail/A.mbox/Info.plist"), "A"};
    worker->doOneEmail();
    worker->finishParsing();
    EXPECT_EQ(worker->msg.currentFilePath, undated);
    // The debug log holds each message file's path on its own line, in the order the files were
    // handled.
    EXPECT_EQ(debugLog(), (empty + "\n" + undated + "\n").toUtf8());
}

TEST_F(DoOneEmailTest, StoresTheMessageWithItsOwnBytes)
{
    // Bytes that are not UTF-8, so the check shows that the original text is stored unconverted.
    const QByteArray bytes = readFixture("latin1.eml");
    const QString path = home.write("Mail/A.mbox/Messages/3.eml", bytes);
    worker->currentSource = {path, "A"};
    worker->doOneEmail();
    worker->finishParsing();
    EXPECT_EQ(worker->counters.listCount, 1);
    QByteArray stored;
    // origemail.orig_fld holds the raw source. Only the last row read is kept, and with a single
    // message that is the only row.
    controller->archiveDb.exec("SELECT orig_fld FROM origemail", [&](const Row& r) {
        stored = r.bytes(0);
        return 0;
    });
    EXPECT_EQ(stored, bytes);
}

TEST_F(DoOneEmailTest, AMessageThatGivesNoDateOfItsOwnTakesItsFilesTime)
{
    LocalZone zone("UTC0");
    // The ASSERTs leave only this lambda when they fail. gtest allows them here because the lambda
    // returns void.
    const auto setJuneFirst = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2023, 6, 1), QTime(12, 0), Qt::UTC),
                                     QFileDevice::FileModificationTime));
    };
    const QString eml = home.write("Import/1.eml", "From: a@example.org\nSubject: from a file\n\nx\n");
    setJuneFirst(eml);
    worker->currentSource = {eml, "Import"};
    worker->doOneEmail();
    worker->finishParsing();
    // The envelope line of the mbox message names no date: the mbox file's time stands in.
    const QString mbox =
        home.write("list.mbox", "From a@example.org\nFrom: a@example.org\nSubject: from an mbox\n\ny\n");
    setJuneFirst(mbox);
    worker->settings.mboxMode = 1;
    worker->currentSource = {mbox, "list"};
    worker->doMboxFile();
    worker->finishParsing();
    QStringList stored;
    controller->archiveDb.exec("SELECT subj_fld || '|' || date_fld FROM email ORDER BY id", [&](const Row& r) {
        stored << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    // Rows in insertion order: the .eml message first, then the mbox message, both dated by their
    // files' times.
    EXPECT_EQ(stored, QStringList({"from a file|2023-06-01 12:00:00", "from an mbox|2023-06-01 12:00:00"}));
}

// Two messages of header fields alone cut out of an mbox file, with the date, sender, recipient and subject of a
// stored message but other Message-IDs, are messages of their own; a true copy of one of them is a duplicate.
TEST_F(DoOneEmailTest, AMessageOfHeaderFieldsAloneIsToldApartByItsMessageId)
{
    const QByteArray fields = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Ping\n" + kDate;
    const QByteArray envelope = "From ann@example.org Tue Jan  2 10:00:00 2024\n";
    // Four messages with the same date, sender, recipient and subject. Only the last is an exact
    // copy of the third. The first has a body, and the last has no line end after its Message-ID.
    const QString mbox = home.write(
        "list.mbox", envelope + fields + "Message-ID: <ping-1@example.org>\n\nHello.\n\n" + envelope + fields +
                         "Message-ID: <ping-2@example.org>\n\n" + envelope + fields +
                         "Message-ID: <ping-3@example.org>\n\n" + envelope + fields +
                         "Message-ID: <ping-3@example.org>\n");
    archiveMbox(mbox, "list");
    // Takes each stored header block from "Message-ID" to its end, showing that the header block
    // ends with that line.
    EXPECT_EQ(column("SELECT substr(headings,instr(headings,'Message-ID')) FROM email ORDER BY id"),
              QStringList({"Message-ID: <ping-1@example.org>", "Message-ID: <ping-2@example.org>",
                           "Message-ID: <ping-3@example.org>"}));
    // Only the exact copy of ping-3 is counted as a duplicate.
    EXPECT_EQ(worker->counters.duplicateCount, 1);
}

// A row stored by an earlier version without its header block still has its Message-ID read, from its raw
// source: another message with the same fields and another Message-ID is stored, a copy is not.
TEST_F(DoOneEmailTest, AStoredRowWithoutItsHeaderBlockIsToldApartByItsRawSource)
{
    const QByteArray fields = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Ping\n" + kDate;
    const QByteArray envelope = "From ann@example.org Tue Jan  2 10:00:00 2024\n";
    archiveMbox(home.write("first.mbox", envelope + fields + "Message-ID: <ping-1@example.org>\n"), "list");
    // Blanks the header block of every stored row. The duplicate check can then use only each
    // row's raw source to find its Message-ID.
    ASSERT_EQ(controller->archiveDb.exec("UPDATE email SET headings=''"), SQLITE_OK);
    archiveMbox(home.write("later.mbox", envelope + fields + "Message-ID: <ping-2@example.org>\n\n" + envelope +
                                             fields + "Message-ID: <ping-1@example.org>\n"),
                "list");
    // ping-2 adds a second row, and the copy of ping-1 is still found.
    EXPECT_EQ(column("SELECT count(*) FROM email"), QStringList({"2"}));
    // The count belongs to the same worker across both runs, and the first run found no
    // duplicates.
    EXPECT_EQ(worker->counters.duplicateCount, 1);
}

// A true copy whose Subject field is folded is the message stored with the subject on one line.
TEST_F(DoOneEmailTest, ACopyWithAFoldedSubjectIsADuplicate)
{
    const auto message = [](const QByteArray& subject, const QByteArray& id) {
        return "From ann@example.org Tue Jan  2 10:00:00 2024\nFrom: Ann <ann@example.org>\nTo: bob@example.org\n"
               "Subject: " + subject + "\n" + kDate + "Message-ID: <" + id + ">\n\nSee you there.\n\n";
    };
    // The second and third messages differ from the first only in folding and runs of spaces. The
    // fourth has a different subject.
    const QString mbox = home.write("list.mbox", message("Meeting on Monday", "m@example.org") +
                                                     message("Meeting on\n\tMonday", "m@example.org") +
                                                     message("Meeting\n  on  Monday", "m@example.org") +
                                                     message("Meeting on Monday!", "m@example.org"));
    archiveMbox(mbox, "list");
    // The subject is stored as the first message had it. The folded copies add no row.
    EXPECT_EQ(column("SELECT subj_fld FROM email ORDER BY id"),
              QStringList({"Meeting on Monday", "Meeting on Monday!"}));
    // The two folded copies count as duplicates. The "!" copy is a message of its own.
    EXPECT_EQ(worker->counters.duplicateCount, 2);
}

// An attachment of one byte is stored and counted.
TEST_F(DoOneEmailTest, ATinyAttachmentIsStoredAndCounted)
{
    // Attachments are turned on with no size limit.
    worker->settings.attachState = 1;
    const QString eml = home.write(
        "Import/1.eml", "From: a@example.org\nSubject: tiny\n" + kDate +
                            "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nbody\n"
                            "--m\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                            "filename=flag\n\n1\n--m--\n");
    worker->currentSource = {eml, "Import"};
    worker->doOneEmail();
    worker->finishParsing();
    // One attachment named "flag" with encode_fld 1. Its content is the single byte "1", whose hex
    // is 31.
    EXPECT_EQ(column("SELECT e.numAttach || '|' || a.filename_fld || '|' || a.encode_fld || '|' || hex(a.attach_fld) "
                     "FROM email e JOIN attachments a ON a.id=e.id"),
              QStringList({"1|flag|1|31"}));
}
