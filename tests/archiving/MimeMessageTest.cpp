/*
 * Tests how MimeMessage reads a loaded message: which parts become the plain body, the HTML body,
 * attachments or related parts; how part content, file names and header attributes come back; how
 * textInCharset turns bytes into text with fallbacks; how address, subject and date headers are
 * answered; and that text GMime cannot take as a message, later loads and hostile input still give
 * answers. Each test builds message text with small helpers, calls load, then reads through the
 * accessors. Where one MimeMessage serves several cases, each load must fully replace what the
 * previous one left.
 */
#include "archiving/MimeMessage.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Each part is preceded by a "--boundary" line and followed by a newline, and a closing
// "--boundary--" ends the text. A part may itself be the result of this function, which is how the
// related case nests three levels.
QByteArray multipart(const QByteArray& type, const QByteArray& boundary, const QList<QByteArray>& parts)
{
    QByteArray text = "Content-Type: " + type + "; boundary=\"" + boundary + "\"\n\n";
    for (const QByteArray& part : parts) text += "--" + boundary + "\n" + part + "\n";
    return text + "--" + boundary + "--\n";
}

// The body given here starts with its own header lines, so they join these fields in one top-level
// header block.
QByteArray message(const QByteArray& body)
{
    return "From: a@example.com\nSubject: s\nDate: Tue, 02 Jan 2024 10:00:00 +0000\nMIME-Version: 1.0\n" + body;
}

// Gives "type|name", with "-" when there is no file name, so whole lists can be compared with
// QStringList equality, order included.
QStringList describe(const std::vector<MimePart>& parts)
{
    QStringList out;
    for (const MimePart& p : parts) out << p.contentType() + "|" + p.fileName().value_or("-");
    return out;
}

}  // namespace

TEST(MimeMessage, ClassifiesBodiesAttachmentsAndRelatedParts)
{
    const QByteArray plain = "Content-Type: text/plain; charset=utf-8\n\nplain text";
    const QByteArray html = "Content-Type: text/html; charset=utf-8\n\n<p>html</p>";
    const QByteArray pdf = "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
                           "Content-Transfer-Encoding: base64\n\nJVBERi0=";
    const QByteArray image = "Content-Type: image/png\nContent-ID: <img1>\nContent-Transfer-Encoding: base64\n\niVBORw==";
    // A disposition of attachment makes even a text/plain part an attachment; it has no file name,
    // so it is described as "text/plain|-".
    const QByteArray noteAttached = "Content-Type: text/plain\nContent-Disposition: attachment\n\nnote";
    // A name parameter alone, with no Content-Disposition, is still enough to make this part an
    // attachment.
    const QByteArray namedText = "Content-Type: text/plain; name=readme.txt\n\nread me";
    // An embedded message counts as an attachment, not as a body.
    const QByteArray inner = "Content-Type: message/rfc822\n\nFrom: x@example.com\nSubject: inner\n\ninner body";
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> plain, html;
        QStringList attachments, related;
    };
    // In the related case the image inside multipart/related is expected among the related parts,
    // not the attachments. In the "start" case the image comes first, but the start parameter
    // names the HTML part by its Content-ID, so that part becomes the body.
    const Case cases[] = {
        {"plain only", plain, "plain text", {}, {}, {}},
        {"html only", html, {}, "<p>html</p>", {}, {}},
        {"alternative", multipart("multipart/alternative", "b1", {plain, html}), "plain text", "<p>html</p>", {}, {}},
        {"mixed with attachments",
         multipart("multipart/mixed", "m", {plain, pdf, noteAttached, namedText, inner}),
         "plain text",
         {},
         {"application/pdf|a.pdf", "text/plain|-", "text/plain|readme.txt", "message/rfc822|-"},
         {}},
        {"related html with image",
         multipart("multipart/mixed", "m",
                   {multipart("multipart/alternative", "a",
                              {plain, multipart("multipart/related", "r", {html, image})}),
                    pdf}),
         "plain text",
         "<p>html</p>",
         {"application/pdf|a.pdf"},
         {"image/png|-"}},
        {"related root named by start",
         "Content-Type: multipart/related; boundary=\"r\"; start=\"<root>\"\n\n--r\n" + image +
             "\n--r\nContent-ID: <root>\nContent-Type: text/html\n\n<p>root</p>\n--r--\n",
         {},
         "<p>root</p>",
         {},
         {"image/png|-"}},
        {"attachment as the whole message", pdf, {}, {}, {"application/pdf|a.pdf"}, {}},
    };
    MimeMessage mime;
    for (const Case& c : cases) {
        // The same object is reloaded for every case, so bodies and part lists from the previous
        // case must not leak into this one.
        mime.load(message(c.body));
        ASSERT_TRUE(mime.isParsed()) << c.name;
        EXPECT_EQ(mime.hasPlainBody(), c.plain.has_value()) << c.name;
        EXPECT_EQ(mime.plainBody(), c.plain) << c.name;
        EXPECT_EQ(mime.hasHtmlBody(), c.html.has_value()) << c.name;
        EXPECT_EQ(mime.htmlBody(), c.html) << c.name;
        EXPECT_EQ(describe(mime.attachments()), c.attachments) << c.name;
        EXPECT_EQ(describe(mime.relatedParts()), c.related) << c.name;
    }
}

TEST(MimeMessage, AnswersAttachmentContentTextAndAttributes)
{
    MimeMessage mime;
    mime.load(message(multipart(
        "multipart/mixed", "m",
        {"Content-Type: text/plain\n\nbody",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Disposition: attachment; filename*=utf-8''na%C3%AFve.txt\n"
         "Content-Transfer-Encoding: quoted-printable\n\nK=F6ln",
         "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=bin.dat\n"
         "Content-Transfer-Encoding: base64\n\nAAEC/w==",
         "Content-Type: message/rfc822\nContent-Disposition: attachment\n\nFrom: x@example.com\n\ninner"})));
    // The first text/plain part becomes the plain body, so only the three parts after it are
    // attachments.
    ASSERT_EQ(mime.attachments().size(), 3u);
    const MimePart& text = mime.attachments()[0];
    // The filename* parameter is percent-encoded UTF-8 and comes back decoded.
    EXPECT_EQ(text.fileName(), QString::fromUtf8("na\xC3\xAFve.txt"));
    EXPECT_EQ(text.content(), QByteArray("K\xF6ln"));
    // The header name is matched without regard to case, and an attribute that is absent answers
    // nullopt rather than an empty string.
    EXPECT_EQ(text.headerAttribute("content-type", "charset"), QString("iso-8859-1"));
    EXPECT_EQ(text.headerAttribute("Content-Disposition", "filename"), QString::fromUtf8("na\xC3\xAFve.txt"));
    EXPECT_EQ(text.headerAttribute("content-type", "format"), std::nullopt);
    // The content is decoded from quoted-printable first; the 0xF6 byte then reads as ö in
    // ISO-8859-1.
    EXPECT_EQ(text.asText("iso-8859-1"), QString::fromUtf8("K\xC3\xB6ln"));

    const MimePart& binary = mime.attachments()[1];
    EXPECT_EQ(binary.content(), QByteArray("\x00\x01\x02\xff", 4));
    // A non-text part with no charset gives no text at all.
    EXPECT_EQ(binary.asText(QString()), std::nullopt);

    const MimePart& inner = mime.attachments()[2];
    ASSERT_TRUE(inner.content());
    // An embedded message's content is its raw text, headers included.
    EXPECT_TRUE(inner.content()->contains("From: x@example.com"));
    EXPECT_TRUE(inner.content()->endsWith("inner"));
    EXPECT_EQ(inner.asText(QString()), std::nullopt);
}

TEST(MimeMessage, DecodesTextInItsCharsetWithFallbacks)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString charset;
        bool textType;
        std::optional<QString> want;
    };
    // Under a utf-8 or us-ascii label, bytes that are not valid fall back to a single-byte
    // reading: 0xE9 becomes é and 0x80 the euro sign, as in windows-1252. An unknown charset still
    // gives text for a text part but nullopt for a part that is not text. In the NUL case the 4
    // input bytes give 5 UTF-8 bytes, because é takes two bytes and the NUL is kept.
    const Case cases[] = {
        {"utf-8", "K\xC3\xB6ln", "utf-8", true, QString::fromUtf8("K\xC3\xB6ln")},
        {"latin-1", "K\xF6ln", "ISO-8859-1", true, QString::fromUtf8("K\xC3\xB6ln")},
        {"koi8-r through iconv", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", true, QString::fromUtf8("Привет")},
        {"8-bit under a utf-8 label", "caf\xE9 \x80", "utf-8", true, QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")},
        {"8-bit under us-ascii", "caf\xE9", "us-ascii", true, QString::fromUtf8("caf\xC3\xA9")},
        {"no charset on text", "caf\xE9", QString(), true, QString::fromUtf8("caf\xC3\xA9")},
        {"bogus charset on text", "plain", "x-no-such-charset", true, "plain"},
        {"bogus charset, not text", "plain", "x-no-such-charset", false, std::nullopt},
        {"no charset, not text", "plain", QString(), false, std::nullopt},
        {"bytes that do not fit the charset", "\xFF\xFE\xFD", "utf-8", false, std::nullopt},
        {"NUL kept", QByteArray("a\0b\xE9", 4), QString(), true, QString::fromUtf8("a\0b\xC3\xA9", 5)},
    };
    for (const Case& c : cases) EXPECT_EQ(textInCharset(c.bytes, c.charset, c.textType), c.want) << c.name;
}

TEST(MimeMessage, AnswersAddressesSubjectAndDate)
{
    MimeMessage mime;
    mime.load("From: \"Doe, Jane\" <jane@example.com>\n"
              "To: Bob <bob@example.com>, carol@example.com\n"
              "Cc: Team: dan@example.com, Eve <eve@example.com>;\n"
              "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= again\n"
              "Date: Tue, 02 Jan 2024 10:00:00 +0100\n"
              "Received: from a by b; Tue, 02 Jan 2024 09:00:00 +0000\n"
              "Received: from c by d; Mon, 01 Jan 2024 09:00:00 +0000\n"
              "\nbody\n");
    // The display name keeps its quotes, so the comma inside it does not split the address.
    EXPECT_EQ(mime.fromText(), QString("\"Doe, Jane\" <jane@example.com>"));
    EXPECT_EQ(mime.fromAddress(), QString("jane@example.com"));
    ASSERT_EQ(mime.toCount(), 2);
    EXPECT_EQ(mime.toRecipient(0), "Bob <bob@example.com>");
    EXPECT_EQ(mime.toRecipient(1), "carol@example.com");
    EXPECT_EQ(mime.toAddress(0), "bob@example.com");
    ASSERT_EQ(mime.ccCount(), 1);
    // A group counts as one recipient; its address form joins the members' bare addresses with ",
    // ".
    EXPECT_EQ(mime.ccRecipient(0), "Team: dan@example.com, Eve <eve@example.com>;");
    EXPECT_EQ(mime.ccAddress(0), "dan@example.com, eve@example.com");
    // An index past the end answers an empty QString rather than failing.
    EXPECT_EQ(mime.toRecipient(5), QString());
    EXPECT_EQ(mime.subject(), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e again"));
    EXPECT_TRUE(mime.hasDate());
    // The +0100 offset is subtracted, so 10:00 local becomes 09:00 UTC in the seconds.
    EXPECT_EQ(mime.dateSeconds(), 1704186000);
    EXPECT_EQ(mime.header("Date"), QString("Tue, 02 Jan 2024 10:00:00 +0100"));
    // Header names match without regard to case, and the first of the repeated Received headers is
    // answered.
    EXPECT_EQ(mime.header("received"), QString("from a by b; Tue, 02 Jan 2024 09:00:00 +0000"));
    EXPECT_EQ(mime.header("X-Missing"), std::nullopt);

    mime.load("Subject: evening\nDate: Mon, 1 Jul 2024 06:50:21 PM -0400\n\nbody\n");
    // The PM clock is read as 18:50:21, and the -0400 offset makes it 22:50:21 UTC in the stored
    // seconds.
    EXPECT_EQ(mime.dateSeconds(), 1719874221);  // the date archiving stores

    mime.load("Subject: bad date\nDate: sometime soon\n\nbody\n");
    // hasDate only says the header exists; a date that cannot be parsed still gives nullopt
    // seconds.
    EXPECT_TRUE(mime.hasDate());
    EXPECT_EQ(mime.dateSeconds(), std::nullopt);
    EXPECT_EQ(mime.fromText(), std::nullopt);
    EXPECT_EQ(mime.toCount(), 0);

    mime.load("Subject: no date\n\nbody\n");
    EXPECT_FALSE(mime.hasDate());
    EXPECT_EQ(mime.subject(), QString("no date"));
}

TEST(MimeMessage, DecodesEightBitHeadersWithTheFallbackCharsets)
{
    MimeMessage mime;
    // Raw 8-bit bytes in headers and in a body with no charset are read as Latin-1 here: 0xF6
    // becomes ö. The backslash and quotes in the subject stay as written.
    mime.load("From: J\xF6rg <j@example.de>\nSubject: Gr\xFC\xDF" "e \\ \"x\"\n\nK\xF6ln\n");
    EXPECT_EQ(mime.fromText(), QString::fromUtf8("J\xC3\xB6rg <j@example.de>"));
    EXPECT_EQ(mime.subject(), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \\ \"x\""));
    EXPECT_EQ(mime.plainBody(), QString::fromUtf8("K\xC3\xB6ln\n"));
}

TEST(MimeMessage, ReadsTextThatGMimeCannotTakeAsAMessage)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QString> from;
        std::optional<QString> body;
    };
    // The expected results skip a stray line or a continuation line before the first header field.
    // With no header at all, the whole text becomes the body, and empty input gives an empty body
    // rather than nullopt.
    const Case cases[] = {
        {"garbage before the header", "Garbage line\nFrom: a@example.com\nSubject: s\n\nbody\n", "a@example.com",
         "body\n"},
        {"continuation line first", " folded\nFrom: a@example.com\n\nbody\n", "a@example.com", "body\n"},
        {"no header at all", "\x01\x02 junk\n\nmore\n", std::nullopt, "\x01\x02 junk\n\nmore\n"},
        {"empty", "", std::nullopt, ""},
    };
    MimeMessage mime;
    for (const Case& c : cases) {
        mime.load(c.text);
        EXPECT_TRUE(mime.isParsed()) << c.name;
        EXPECT_EQ(mime.fromText(), c.from) << c.name;
        EXPECT_EQ(mime.plainBody(), c.body) << c.name;
    }
}

TEST(MimeMessage, PartsOutliveTheNextLoad)
{
    MimeMessage mime;
    mime.load(message(multipart("multipart/mixed", "m",
                                {"Content-Type: text/plain\n\nfirst",
                                 "Content-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\n"
                                 "first attachment"})));
    ASSERT_EQ(mime.attachments().size(), 1u);
    // This is a copy of the part, not a reference, so it must keep its bytes after the message
    // that made it is replaced.
    const MimePart kept = mime.attachments()[0];
    mime.load(message("Content-Type: text/plain\n\nsecond"));
    EXPECT_TRUE(mime.attachments().empty());
    EXPECT_EQ(mime.plainBody(), QString("second"));
    EXPECT_EQ(kept.content(), QByteArray("first attachment"));
}

TEST(MimeMessage, SurvivesHostileMessages)
{
    QByteArray deep = "From: a@example.com\n";
    // 3000 nested multipart levels, each with its own boundary, and no closing boundaries.
    for (int i = 0; i < 3000; ++i) deep += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\n\n--b" + QByteArray::number(i) + "\n";
    deep += "Content-Type: text/plain\n\nleaf\n";
    QByteArray nested = "From: a@example.com\n";
    // Each blank line starts an embedded message whose From line is that message's header, giving
    // 3000 levels of message/rfc822.
    for (int i = 0; i < 3000; ++i) nested += "Content-Type: message/rfc822\n\nFrom: b@example.com\n";
    nested += "\nleaf\n";
    QByteArray manyParts;
    // Placed as the second part of a multipart below, these 20000 blocks sit in a single part's
    // text with no boundaries between them.
    for (int i = 0; i < 20000; ++i) manyParts += "Content-Type: application/octet-stream\n\nx";
    // Besides the nesting cases: an 8 << 20 (8388608) character subject, NUL bytes inside headers
    // and body, a charset value full of path and escape characters over bad base64, an empty
    // boundary, a multipart with no boundary, and invalid UTF-7.
    const QByteArray hostile[] = {
        deep,
        nested,
        "From: a@example.com\nSubject: " + QByteArray(8 << 20, 'x') + "\n\nbody",
        QByteArray("From: a@\0example.com\nSubject: n\0ul\n\nbo\0dy", 41),
        message(multipart("multipart/mixed", "m", QList<QByteArray>(1, "Content-Type: text/plain\n\nx") +
                                                      QList<QByteArray>(1, manyParts))),
        message("Content-Type: text/plain; charset=\"../../\\\"\x01\"\nContent-Transfer-Encoding: base64\n\n!!!@@@"),
        message("Content-Type: multipart/mixed; boundary=\"\"\n\n--\n--\n"),
        message("Content-Type: multipart/mixed\n\nno boundary at all\n"),
        message("Content-Type: text/plain; charset=utf-7\n\n+AGEAYgBj-+ZZZZZZZZZ"),
    };
    MimeMessage mime;
    for (const QByteArray& text : hostile) {
        mime.load(text);
        EXPECT_TRUE(mime.isParsed());
        (void)mime.fromText();
        (void)mime.subject();
        (void)mime.plainBody();
        // Reading every attachment's content and text is part of the check: each must return
        // without failing on these inputs.
        for (const MimePart& part : mime.attachments()) {
            const auto content = part.content();
            (void)part.asText(part.headerAttribute("content-type", "charset").value_or(QString()));
        }
    }
    mime.load(deep);
    EXPECT_EQ(mime.fromText(), QString("a@example.com"));
    // The literal is 41 bytes: 21 for the From line, 14 for the Subject line, 1 for the blank line
    // and 5 for the body. The body's NUL is kept.
    mime.load(hostile[3]);
    EXPECT_EQ(mime.plainBody(), QString::fromLatin1("bo\0dy", 5));
    mime.load(hostile[2]);
    // The long subject comes back whole, not cut short.
    EXPECT_EQ(mime.subject()->size(), 8 << 20);
}

// A sequence that does not fit the body's charset (an unpaired UTF-16 surrogate, a stray lead byte, a
// sequence cut short at the end) becomes U+FFFD; the text before and after it is kept.
TEST(MimeMessage, ABadSequenceInTheBodysCharsetBecomesAReplacementCharacter)
{
    struct Case {
        const char* charset;
        QByteArray bytes;
        QString want;
    };
    // U+FFFD, the replacement character each bad sequence is expected to become.
    const QString bad(QChar(0xFFFD));
    // The bad sequences are a lone high surrogate, a lone low surrogate after a byte-order mark,
    // an odd trailing byte, a UTF-32 value above U+10FFFF, a Shift_JIS lead byte followed by a
    // space (which is kept), and an EUC-KR lead byte at the end. The last case has no error and
    // acts as a control.
    const Case cases[] = {
        {"utf-16le", QByteArray("H\0i\0 \0\x00\xD8 \0t\0h\0e\0r\0e\0", 20), "Hi " + bad + " there"},
        {"UTF-16BE", QByteArray("\0H\0i\xDC\x00\0!", 8), "Hi" + bad + "!"},
        {"utf-16", QByteArray("\xFF\xFEH\0\x00\xD8i\0", 8), "H" + bad + "i"},
        {"utf-16le", QByteArray("H\0i\0!", 5), "Hi" + bad},
        {"utf-32le", QByteArray("H\0\0\0\0\0\x11\0i\0\0\0", 12), "H" + bad + "i"},
        {"shift_jis", "a\x81\x20" "b", "a" + bad + " b"},
        {"euc-kr", "ab\xB0", "ab" + bad},
        {"utf-16le", QByteArray("O\0K\0", 4), "OK"},
    };
    MimeMessage mime;
    for (const Case& c : cases) {
        // The bytes are carried as base64 so that NULs and odd bytes survive in the message text.
        mime.load(message(QByteArray("Content-Type: text/plain; charset=") + c.charset +
                          "\nContent-Transfer-Encoding: base64\n\n" + c.bytes.toBase64() + "\n"));
        EXPECT_EQ(mime.plainBody(), c.want) << c.charset << " " << c.bytes.toHex().toStdString();
        // Read as text the same way, but a part that is not text keeps no text that does not fit.
        EXPECT_EQ(textInCharset(c.bytes, c.charset, true), c.want) << c.charset;
    }
    // For a part that is not text, a sequence that needs replacing makes the whole answer nullopt.
    EXPECT_EQ(textInCharset(QByteArray("H\0\x00\xD8", 4), "utf-16le", false), std::nullopt);
}
