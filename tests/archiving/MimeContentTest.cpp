// Part contents are decoded straight out of the message's own bytes; they must equal what GMime's own
// decoding gives, and they must stay readable for as long as a part is kept.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include "archiving/MimeMessage.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a message with a text/plain body part and one ISO-8859-1 attachment whose transfer
// encoding and encoded body are given. The attachment is therefore always the only entry in
// attachments().
QByteArray withAttachment(const QByteArray& encoding, const QByteArray& body)
{
    return "From: a@example.com\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
           "--b\nContent-Type: text/plain\n\nbody\n"
           "--b\nContent-Type: text/plain; charset=iso-8859-1; name=\"f.txt\"\n"
           "Content-Disposition: attachment; filename=\"f.txt\"\nContent-Transfer-Encoding: " +
           encoding + "\n\n" + body + "\n--b--\n";
}

// The content as GMime's data wrapper writes it out.
QByteArray gmimeDecoded(GMimeObject* object)
{
    // GMime's own decoded output, used as the reference that MimePart::content must match byte for
    // byte.
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    GRef<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The byte array belongs to the memory stream, so it is copied into the QByteArray before the
    // GRef releases the stream.
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

}  // namespace

TEST(MimeContent, PartContentIsWhatGMimeDecodes)
{
    struct Case {
        const char* name;
        QByteArray encoding, body, want;
    };
    // Broken input is covered as well: base64 junk characters are skipped and missing padding is
    // tolerated. In quoted-printable, "=ZZ" is kept as written, the soft break "=\n" is removed
    // and the trailing "=4" is dropped. Unknown encodings pass through undecoded.
    const Case cases[] = {
        {"base64 in lines", "base64", "SGVsbG8s\nIHdvcmxk\nIQ==", "Hello, world!"},
        {"base64 with junk and no padding", "base64", "SGVs*bG8\n  sIHd!vcmxk", "Hello, world"},
        {"base64 label in capitals", "BASE64", "AAEC/w==", QByteArray("\x00\x01\x02\xff", 4)},
        {"quoted-printable", "quoted-printable", "K=F6ln =3D Co=\nlogne", "K\xf6ln = Cologne"},
        {"quoted-printable, broken escapes", "quoted-printable", "a=ZZb=\n=4", "a=ZZb"},
        {"8bit kept as it is", "8bit", "caf\xe9\n\xff", "caf\xe9\n\xff"},
        {"binary with NUL", "binary", QByteArray("a\0b", 3), QByteArray("a\0b", 3)},
        {"unknown encoding kept", "x-private", "=41 stays", "=41 stays"},
        {"uuencode", "x-uuencode", "begin 644 f.txt\n#86)C\n`\nend", "abc"},
    };
    MimeMessage mime;
    for (const Case& c : cases) {
        mime.load(withAttachment(c.encoding, c.body));
        ASSERT_EQ(mime.attachments().size(), 1u) << c.name;
        const MimePart& part = mime.attachments()[0];
        const QByteArray reference = gmimeDecoded(part.object());
        // Checking GMime's result against the wanted bytes first shows the reference itself, so a
        // mismatch on the next line points at MimePart.
        EXPECT_EQ(reference, c.want) << c.name;
        EXPECT_EQ(part.content(), reference) << c.name;
        // asText must agree with textInCharset applied to the same decoded bytes, read as a text
        // part.
        EXPECT_EQ(part.asText("iso-8859-1"), textInCharset(reference, "iso-8859-1", true)) << c.name;
    }
}

TEST(MimeContent, BodiesDecodeInEachTransferEncoding)
{
    struct Case {
        const char* name;
        QByteArray headers, body;
        QString want;
    };
    const Case cases[] = {
        {"plain 8bit utf-8", "Content-Type: text/plain; charset=utf-8\n", "K\xc3\xb6ln\n",
         QString::fromUtf8("K\xc3\xb6ln\n")},
        {"quoted-printable latin-1",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n",
         "K=F6ln, a long=\n line\n", QString::fromUtf8("K\xc3\xb6ln, a long line\n")},
        {"base64 utf-8", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n",
         QByteArray("Gr\xc3\xbc\xc3\x9f" "e\n").toBase64() + "\n", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e\n")},
    };
    MimeMessage mime;
    for (const Case& c : cases) {
        mime.load("From: a@example.com\nMIME-Version: 1.0\n" + c.headers + "\n" + c.body);
        EXPECT_EQ(mime.plainBody(), c.want) << c.name;
    }
}

TEST(MimeContent, LoadTakesTheMessageOutOfALargerTextAndPartsKeepItsBytes)
{
    const QByteArray message = withAttachment("base64", "SGVsbG8=");
    // The message sits after a 4-byte "123\n" prefix and before trailing text, so only the range
    // [4, 4 + size) is a message.
    auto text = std::make_unique<QByteArray>("123\n" + message + "<?xml trailing framing?>");
    MimeMessage mime;
    mime.load(*text, 4, 4 + message.size());
    ASSERT_TRUE(mime.isParsed());
    EXPECT_EQ(mime.fromText(), QString("a@example.com"));
    EXPECT_EQ(mime.plainBody(), QString("body"));
    ASSERT_EQ(mime.attachments().size(), 1u);
    // Copied, so it must not depend on the owned text or on the MimeMessage.
    const MimePart kept = mime.attachments()[0];

    // The text goes away and its memory is taken again; the part still reads its own bytes.
    const qsizetype size = text->size();
    text.reset();
    // A buffer of the same size is allocated straight after the free, so the old memory is likely
    // reused; a part that still pointed into it would read 'x'.
    const QByteArray overwrite(size, 'x');
    EXPECT_EQ(kept.content(), QByteArray("Hello"));
    EXPECT_EQ(mime.plainBody(), QString("body"));

    // A range whose first line is no header field is read as GMime reads it whole.
    const QByteArray noted = "From - Tue Jan  2 10:00:00 2024\nFrom: b@example.com\n\nnote\nREST";
    // The range leaves out the final 4 bytes, "REST", so the body stops at "note\n".
    mime.load(noted, 0, noted.size() - 4);
    EXPECT_EQ(mime.fromText(), QString("b@example.com"));
    EXPECT_EQ(mime.plainBody(), QString("note\n"));
}
