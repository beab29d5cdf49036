/*
 * Wraps GMime so that one message's bytes become bodies, attachments, addresses and header values.
 * MimeMessage::load hands the bytes to parse, which reads them through a read-only GMime stream
 * that shares the QByteArray instead of copying it. classifyParts then walks the MIME tree once.
 * It keeps the first plain and the first HTML leaf as bodies and sorts every other leaf into
 * attachments or related parts. Content is cut straight out of the shared bytes and decoded in one
 * step where it can be, and through GMime's own data wrapper otherwise. Text goes through
 * textInCharset, which uses iconv and falls back to GMime's 8-bit decoding.
 */
#include "archiving/MimeMessage.h"

#include "archiving/DateText.h"
#include "archiving/MailFileKind.h"

// GLib's headers use the word that Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <mutex>

void initMime()
{
    // call_once makes GMime's setup and its fallback list happen once per process, even when
    // several threads construct a MimeMessage at the same moment.
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        // The list ends with nullptr, as GMime expects. It is static, so it still exists when
        // initialisation is over.
        static const char* fallback[] = {"utf-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(g_mime_parser_options_get_default(), fallback);
    });
}

namespace {

// A read-only GMime stream over the bytes of a QByteArray, which it shares: GMime reads the message where it
// already is, and every part that GMime cuts out of it keeps the bytes alive for as long as it lives.
struct SharedBytesStream {
    // The GMime stream comes first, so a pointer to this struct can also be used as a pointer to
    // its GMimeStream and its GObject.
    GMimeStream parent;
    // A heap copy of the QByteArray that this stream owns. Implicit sharing means the message
    // bytes themselves are not duplicated, and sharedFinalize deletes it.
    QByteArray* bytes;
};

struct SharedBytesStreamClass {
    GMimeStreamClass parent_class;
};

// Defines shared_bytes_stream_get_type and shared_bytes_stream_parent_class. It needs the
// class_init and init functions given below.
G_DEFINE_TYPE(SharedBytesStream, shared_bytes_stream, GMIME_TYPE_STREAM)

SharedBytesStream* sharedBytes(GMimeStream* stream)
{
    // Any other stream type gives null, which is how encodedBytes tells GMime's own streams apart
    // from these.
    return G_TYPE_CHECK_INSTANCE_TYPE(stream, shared_bytes_stream_get_type())
               ? reinterpret_cast<SharedBytesStream*>(stream)
               : nullptr;
}

gint64 boundEnd(GMimeStream* stream)
{
    const gint64 size = sharedBytes(stream)->bytes->size();
    // A bound_end of -1 means no bound. A bound beyond the bytes is clipped, so a bound of 120
    // over 100 bytes ends at 100.
    return stream->bound_end != -1 ? std::min(stream->bound_end, size) : size;
}

GMimeStream* newSharedBytesStream(const QByteArray& bytes, gint64 start, gint64 end)
{
    auto* s = static_cast<SharedBytesStream*>(g_object_new(shared_bytes_stream_get_type(), nullptr));
    // Copying the QByteArray only adds a reference to the same data; the stream now keeps the
    // bytes alive for its own lifetime.
    s->bytes = new QByteArray(bytes);
    // Sets bound_start, bound_end and a position that starts at `start`, so all reads stay between
    // these two offsets.
    g_mime_stream_construct(GMIME_STREAM(s), start, end);
    return GMIME_STREAM(s);
}

ssize_t sharedRead(GMimeStream* stream, char* buf, size_t len)
{
    // Copies what is left up to the bound, but never more than `len`. It is also capped at
    // G_MAXSSIZE so the count fits in the ssize_t that is returned.
    const gint64 n = std::min<gint64>(boundEnd(stream) - stream->position, gint64(std::min<size_t>(len, G_MAXSSIZE)));
    // This can only happen when the position lies past the end, for example when a bound is
    // clipped after a seek; it is reported as an invalid position.
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    if (n > 0) std::memcpy(buf, sharedBytes(stream)->bytes->constData() + stream->position, size_t(n));
    stream->position += n;
    return ssize_t(n);
}

ssize_t sharedWrite(GMimeStream*, const char*, size_t)
{
    // The stream is read-only: every write fails with EBADF.
    errno = EBADF;
    return -1;
}

int sharedFlush(GMimeStream*) { return 0; }
// There is nothing to release on close; the bytes go only at finalize.
int sharedClose(GMimeStream*) { return 0; }
gboolean sharedEos(GMimeStream* stream) { return stream->position >= boundEnd(stream); }

int sharedReset(GMimeStream* stream)
{
    // Reset goes back to this stream's own start, not to offset 0 of the shared bytes.
    stream->position = stream->bound_start;
    return 0;
}

gint64 sharedSeek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence)
{
    gint64 to = offset;
    // Offsets are absolute positions in the shared array: with bounds 10..50, SEEK_END with -5
    // moves to 45.
    if (whence == GMIME_STREAM_SEEK_CUR) to = stream->position + offset;
    else if (whence == GMIME_STREAM_SEEK_END) to = boundEnd(stream) + offset;
    // A seek outside the stream's own bounds is refused, and the position stays where it was.
    if (to < stream->bound_start || to > boundEnd(stream)) {
        errno = EINVAL;
        return -1;
    }
    stream->position = to;
    return to;
}

gint64 sharedTell(GMimeStream* stream) { return stream->position; }
// The length counts only the bytes inside the bounds, not the whole array.
gint64 sharedLength(GMimeStream* stream) { return boundEnd(stream) - stream->bound_start; }

GMimeStream* sharedSubstream(GMimeStream* stream, gint64 start, gint64 end)
{
    // GMime calls this to cut out a part. The new stream shares the same bytes with new absolute
    // bounds, and that is what lets a part outlive the parse.
    return newSharedBytesStream(*sharedBytes(stream)->bytes, start, end);
}

void sharedFinalize(GObject* object)
{
    // Drops this stream's reference to the bytes, then lets the parent class finish.
    delete reinterpret_cast<SharedBytesStream*>(object)->bytes;
    G_OBJECT_CLASS(shared_bytes_stream_parent_class)->finalize(object);
}

void shared_bytes_stream_class_init(SharedBytesStreamClass* c)
{
    // Every GMimeStream operation is routed to the functions above.
    G_OBJECT_CLASS(c)->finalize = sharedFinalize;
    GMimeStreamClass* s = GMIME_STREAM_CLASS(c);
    s->read = sharedRead;
    s->write = sharedWrite;
    s->flush = sharedFlush;
    s->close = sharedClose;
    s->eos = sharedEos;
    s->reset = sharedReset;
    s->seek = sharedSeek;
    s->tell = sharedTell;
    s->length = sharedLength;
    s->substream = sharedSubstream;
}

// The pointer stays null until newSharedBytesStream sets it, so only streams made there should be
// read.
void shared_bytes_stream_init(SharedBytesStream* s) { s->bytes = nullptr; }

// The still encoded bytes of a part that GMime cut out of a shared-bytes stream; nothing for other streams.
std::optional<QByteArrayView> encodedBytes(GMimeStream* stream)
{
    if (!stream || !sharedBytes(stream)) return std::nullopt;
    // A bound_start below 0 is read as the start of the array.
    const gint64 start = std::max<gint64>(stream->bound_start, 0);
    const gint64 end = boundEnd(stream);
    // An empty view, rather than none, still says the part lies in shared bytes, so it is not
    // decoded again through GMime.
    if (end < start) return QByteArrayView();
    // The view points into the stream's array, so it is valid only while the stream, and so the
    // part, is alive.
    return QByteArrayView(sharedBytes(stream)->bytes->constData() + start, qsizetype(end - start));
}

QString fromUtf8(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// The GLib string answered by a GMime call, freed after the copy.
QString takeUtf8(char* s)
{
    QString text = fromUtf8(s);
    // GMime hands over an allocated string; it is freed once it has been copied into the QString.
    g_free(s);
    return text;
}

std::optional<QString> validUtf8(QByteArrayView bytes)
{
    // It is stateless and checked for errors: one invalid sequence anywhere rejects the whole
    // text, so the caller moves to another decoding.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The bytes of one unit of the charset, so that a bad unit is passed over whole and the next one stays in step.
qsizetype unitSize(const char* charset)
{
    // Case, hyphens and underscores are ignored: "UTF-16LE" becomes "utf16le", which gives 2.
    const QByteArray name = QByteArray(charset).toLower().replace('-', "").replace('_', "");
    if (name.startsWith("utf16") || name.startsWith("ucs2")) return 2;
    if (name.startsWith("utf32") || name.startsWith("ucs4")) return 4;
    return 1;
}

// Whole text through iconv; nothing when the charset is unknown. A sequence that does not fit the charset gives
// nothing as well, or, with `replaceBad`, becomes U+FFFD while the rest is read on.
std::optional<QByteArray> convertToUtf8(QByteArrayView in, const char* charset, bool replaceBad)
{
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    // An iconv_t of -1 means that iconv does not know the charset.
    if (cd == iconv_t(-1)) return std::nullopt;
    // The buffer starts at twice the input plus 16 bytes and grows below when that is not enough.
    QByteArray out(in.size() * 2 + 16, Qt::Uninitialized);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = size_t(in.size());
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    bool ok = true;
    bool flushing = false;
    for (;;) {
        // There are two phases: first the input is converted, then a call with no input flushes
        // any shift state the charset still holds.
        const size_t r = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r != size_t(-1)) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        const int error = errno;
        // E2BIG always leads to a retry. EILSEQ and EINVAL are allowed only with replaceBad and
        // only while converting; any other error, or any error during the flush, fails the whole
        // conversion.
        if (error != E2BIG && (!replaceBad || flushing || (error != EILSEQ && error != EINVAL))) {
            ok = false;
            break;
        }
        // The buffer grows when iconv ran out of room or when fewer than 3 bytes are left for the
        // replacement. The used length is kept because resize may move the data.
        if (error == E2BIG || outLeft < 3) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = size_t(out.size() - used);
            if (error == E2BIG) continue;
        }
        // Writes the three UTF-8 bytes of U+FFFD in place of the bad input.
        std::memcpy(outPtr, "\xEF\xBF\xBD", 3);
        outPtr += 3;
        outLeft -= 3;
        // A sequence cut short by the end of the text takes the rest with it.
        const size_t skip = error == EINVAL ? inLeft : std::min(size_t(unitSize(charset)), inLeft);
        inPtr += skip;
        inLeft -= skip;
    }
    g_mime_iconv_close(cd);
    if (!ok) return std::nullopt;
    out.truncate(outPtr - out.data());
    return out;
}

bool sameName(const char* a, const char* b)
{
    // GMime's names compared with ASCII case folding and no regard to the locale.
    return g_ascii_strcasecmp(a, b) == 0;
}

bool decodedInOnePass(GMimeContentEncoding encoding)
{
    switch (encoding) {
    // The identity encodings together with base64 and quoted-printable: these can be decoded from
    // the raw bytes by decodedBytes, or need no decoding at all.
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        return true;
    default:
        return false;  // uuencode needs GMime's filter, which looks for its "begin" line first
    }
}

bool isIdentity(GMimeContentEncoding encoding)
{
    // This is meaningful only for encodings that decodedInOnePass accepts; all of them except
    // these two pass their bytes through unchanged.
    return encoding != GMIME_CONTENT_ENCODING_BASE64 && encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
}

// Base64 or quoted-printable, decoded as GMime's own filter does, straight into one array.
QByteArray decodedBytes(QByteArrayView encoded, GMimeContentEncoding encoding)
{
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    // g_mime_encoding_outlen gives an upper bound for the decoded size, so a single allocation is
    // enough.
    QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(encoded.size()))), Qt::Uninitialized);
    // A flush decodes the whole input in one call; the array is then cut to the length that was
    // actually written.
    const size_t n = g_mime_encoding_flush(&state, encoded.data(), size_t(encoded.size()), out.data());
    out.truncate(qsizetype(n));
    return out;
}

// The decoded content of a leaf, handed to `use` as a view that lives for the call only.
template <class Use>
auto withContent(GMimeObject* object, Use use) -> std::optional<decltype(use(QByteArrayView()))>
{
    // Holds the memory stream until the function returns, so the view given to `use` stays valid
    // during the call.
    GRef<GMimeStream> out;
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
        if (!wrapper) return std::nullopt;
        const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
        // A part of a message parsed here lies in the message's own bytes: read there, without copies.
        if (const auto encoded = encodedBytes(g_mime_data_wrapper_get_stream(wrapper));
            encoded && decodedInOnePass(encoding)) {
            // For an identity encoding, `use` sees the message's own bytes with no copy at all.
            if (isIdentity(encoding)) return use(*encoded);
            const QByteArray decoded = decodedBytes(*encoded, encoding);
            return use(QByteArrayView(decoded));
        }
        // Decoding never makes the content longer than its encoded form: room for that saves regrowing.
        GMimeStream* encoded = g_mime_data_wrapper_get_stream(wrapper);
        const gint64 length = encoded ? g_mime_stream_length(encoded) : -1;
        // When the length is unknown, zero, or 2^31 or more, no room is reserved in advance.
        const guint room = length > 0 && length < G_MAXINT32 ? guint(length) : 0;
        out = GRef<GMimeStream>(g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(room)));
        // GMime writes the content through its own decoding filters, for example uuencode.
        if (g_mime_data_wrapper_write_to_stream(wrapper, out.get()) < 0) return std::nullopt;
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        out = GRef<GMimeStream>(g_mime_stream_mem_new());
        // For an embedded message, the content is the whole inner message written back out as
        // text, headers included.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner || g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get()) < 0) return std::nullopt;
    } else {
        // A multipart has no content of its own.
        return std::nullopt;
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return use(QByteArrayView(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len)));
}

QString charsetOf(GMimeObject* object)
{
    // Gives an empty string when the part names no charset.
    return fromUtf8(g_mime_object_get_content_type_parameter(object, "charset"));
}

std::optional<QString> fileNameOf(GMimeObject* object)
{
    // The file name is looked for in three places in turn: GMime's own lookup, the
    // Content-Disposition filename, then the Content-Type name. An empty name counts as none.
    const char* name = GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
    if (!name) name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
    if (!name || !*name) return std::nullopt;
    return QString::fromUtf8(name);
}

bool isAttachmentDisposition(GMimeObject* object)
{
    const char* disposition = g_mime_object_get_disposition(object);
    // Compared without regard to case: "Attachment" counts as well.
    return disposition && sameName(disposition, "attachment");
}

// Index of the root of a multipart/related: the part its "start" parameter names, else the first.
int relatedRoot(GMimeMultipart* multipart)
{
    const char* start = g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "start");
    if (!start) return 0;
    QByteArray id(start);
    id = id.trimmed();
    // A start of "<root@x>" is matched against the Content-ID "root@x".
    if (id.startsWith('<') && id.endsWith('>')) id = id.mid(1, id.size() - 2);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
        const char* cid = g_mime_object_get_content_id(g_mime_multipart_get_part(multipart, i));
        if (cid && id == cid) return i;
    }
    // When no part carries that Content-ID, the first part is taken as the root.
    return 0;
}

// A display name as it stands in a header field: quoted, with its quotes and backslashes escaped, when it
// holds a character that would otherwise end or split it.
QString phrase(const char* name)
{
    const QString text = fromUtf8(name);
    static const QString specials = QStringLiteral("()<>[]:;@\\,\"");
    // For example, Doe, John contains a comma, so it becomes "Doe, John" in quotes, and a quote
    // inside the name becomes \".
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return specials.contains(c); })) return text;
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString mailboxText(InternetAddress* address)
{
    const QString addr = fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    const char* name = internet_address_get_name(address);
    // Without a display name, only the address is given, with no angle brackets.
    if (!name || !*name) return addr;
    return phrase(name) + QStringLiteral(" <") + addr + QLatin1Char('>');
}

// Display name and address in one string; a group as "Name: member, member;".
QString addressText(InternetAddress* address)
{
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) return mailboxText(address);
    if (!INTERNET_ADDRESS_IS_GROUP(address)) return QString();
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    QStringList texts;
    const int count = members ? internet_address_list_length(members) : 0;
    for (int i = 0; i < count; ++i) {
        // Groups inside a group are not valid mail; they are left out.
        InternetAddress* member = internet_address_list_get_address(members, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(member)) texts << mailboxText(member);
    }
    // A group named Team with two members reads: Team: a <a@x>, b@y;
    return phrase(internet_address_get_name(address)) + QStringLiteral(": ") + texts.join(QStringLiteral(", ")) +
           QLatin1Char(';');
}

QString addressText(InternetAddressList* list, int index)
{
    // An index out of range, or a list that is missing, gives an empty string rather than failing.
    if (!list || index < 0 || index >= internet_address_list_length(list)) return QString();
    return addressText(internet_address_list_get_address(list, index));
}

QString bareAddress(InternetAddress* address)
{
    // Only the address, without any display name; a group gives its members' addresses separated
    // by commas.
    if (INTERNET_ADDRESS_IS_MAILBOX(address))
        return fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    if (!INTERNET_ADDRESS_IS_GROUP(address)) return QString();
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    QStringList parts;
    const int count = members ? internet_address_list_length(members) : 0;
    for (int i = 0; i < count; ++i) {
        // Groups inside a group are not valid mail; they are left out.
        InternetAddress* member = internet_address_list_get_address(members, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(member))
            parts << fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(member)));
    }
    return parts.join(QStringLiteral(", "));
}

QString addressAlone(InternetAddressList* list, int index)
{
    if (!list || index < 0 || index >= internet_address_list_length(list)) return QString();
    return bareAddress(internet_address_list_get_address(list, index));
}

int addressCount(InternetAddressList* list)
{
    return list ? internet_address_list_length(list) : 0;
}

}  // namespace

QString textFromMailBytes(QByteArrayView bytes)
{
    // Valid UTF-8 is taken as it is; anything else goes through GMime's 8-bit decoding, which
    // tries the fallback charsets.
    if (auto text = validUtf8(bytes)) return *text;
    initMime();
    // GMime answers a C string; a NUL in the mail would cut it short, so each stretch between NULs is
    // decoded on its own.
    QString text;
    text.reserve(bytes.size());
    qsizetype from = 0;
    for (;;) {
        // For "ab\0cd", "ab" is decoded, then a NUL character is added, then "cd" is decoded, so
        // the output keeps the NUL where it was.
        qsizetype nul = bytes.indexOf('\0', from);
        const qsizetype end = nul < 0 ? bytes.size() : nul;
        if (end > from) {
            text += takeUtf8(g_mime_utils_decode_8bit(g_mime_parser_options_get_default(), bytes.data() + from,
                                                      size_t(end - from)));
        }
        if (nul < 0) break;
        text += QChar(0);
        from = nul + 1;
    }
    return text;
}

std::optional<QString> textInCharset(QByteArrayView bytes, const QString& charset, bool textType)
{
    initMime();
    // The label is trimmed and read as Latin-1 bytes to serve as an iconv charset name.
    const QByteArray name = charset.trimmed().toLatin1();
    if (!name.isEmpty()) {
        // GMime maps aliases to a canonical name, so that the comparisons below catch the usual
        // spellings.
        const char* canon = g_mime_charset_canon_name(name.constData());
        // Invalid UTF-8 under these labels falls through to the final fallback, but only for text
        // parts.
        if (sameName(canon, "utf-8") || sameName(canon, "us-ascii") || sameName(canon, "ascii")) {
            // 8-bit bytes under these labels are common; the fallback below reads them.
            if (auto text = validUtf8(bytes)) return text;
        } else if (sameName(canon, "iso-8859-1") || sameName(canon, "latin1")) {
            // Every byte maps to one character, so this branch never fails.
            return QString::fromLatin1(bytes.data(), bytes.size());
        } else if (auto utf8 = convertToUtf8(bytes, name.constData(), textType)) {
            return QString::fromUtf8(*utf8);
        }
    }
    // A part that is not text, with a charset that is missing, unknown or does not fit, gives no
    // text at all.
    if (!textType) return std::nullopt;
    return textFromMailBytes(bytes);
}

// ---- MimePart ----

MimePart::MimePart(GMimeObject* object) : object_(GRef<GMimeObject>::retain(object)) {}

std::optional<QByteArray> MimePart::content() const
{
    GMimeObject* object = object_.get();
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
        if (!wrapper) return std::nullopt;
        const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
        // Cut out of the shared message bytes, copied once, or decoded once straight into the
        // result.
        if (const auto encoded = encodedBytes(g_mime_data_wrapper_get_stream(wrapper));
            encoded && decodedInOnePass(encoding))
            return isIdentity(encoding) ? encoded->toByteArray() : decodedBytes(*encoded, encoding);
    }
    // Everything else goes through GMime's data wrapper or writes an embedded message out.
    return withContent(object, [](QByteArrayView bytes) { return bytes.toByteArray(); });
}

QString MimePart::contentType() const
{
    GMimeContentType* type = g_mime_object_get_content_type(object_.get());
    // The type is given as "type/subtype", without its parameters.
    return type ? takeUtf8(g_mime_content_type_get_mime_type(type)) : QString();
}

std::optional<QString> MimePart::fileName() const
{
    return fileNameOf(object_.get());
}

std::optional<QString> MimePart::headerAttribute(const char* field, const char* attribute) const
{
    const char* value = nullptr;
    // Only Content-Type and Content-Disposition parameters can be read; any other field gives
    // nothing.
    if (sameName(field, "content-type"))
        value = g_mime_object_get_content_type_parameter(object_.get(), attribute);
    else if (sameName(field, "content-disposition"))
        value = g_mime_object_get_content_disposition_parameter(object_.get(), attribute);
    if (!value) return std::nullopt;
    return QString::fromUtf8(value);
}

bool MimePart::isTextType() const
{
    GMimeContentType* type = g_mime_object_get_content_type(object_.get());
    // Any text subtype matches, not only text/plain.
    return type && g_mime_content_type_is_type(type, "text", "*");
}

std::optional<QString> MimePart::asText(const QString& charset) const
{
    auto text = withContent(object_.get(), [&](QByteArrayView bytes) { return asText(charset, bytes); });
    // Flattens two levels of "none": there may be no content, or content that gives no text.
    return text ? *text : std::nullopt;
}

std::optional<QString> MimePart::asText(const QString& charset, QByteArrayView decodedContent) const
{
    // An embedded message is never read as text, even when it is given its bytes.
    if (GMIME_IS_MESSAGE_PART(object_.get())) return std::nullopt;
    return textInCharset(decodedContent, charset, isTextType());
}

// ---- MimeMessage ----

MimeMessage::MimeMessage()
{
    // GMime is set up before the first parser is created.
    initMime();
}

MimeMessage::~MimeMessage() = default;

void MimeMessage::clear()
{
    // plain_ and html_ point into message_ without owning it, so they are cleared along with it.
    plain_ = html_ = nullptr;
    attachments_.clear();
    related_.clear();
    message_.reset();
}

void MimeMessage::load(const QByteArray& text, qsizetype from, qsizetype to)
{
    clear();
    // A `to` that is negative or past the end means the end of the text; `from` is then kept
    // between 0 and `to`.
    if (to < 0 || to > text.size()) to = text.size();
    from = std::clamp<qsizetype>(from, 0, to);
    if (parse(text, from, to, false)) return;
    // GMime gives up when the first line is no header field; pass over such lines up to the first one that
    // is, within the header block.
    const QByteArrayView message = QByteArrayView(text).sliced(from, to - from);
    qsizetype headerEnd = message.indexOf("\n\n");
    if (headerEnd < 0) headerEnd = message.size();
    // Only lines after the first one and before the blank line are looked at, and only the first
    // line that looks like a header field gets a second parse.
    for (qsizetype pos = message.indexOf('\n') + 1; pos > 0 && pos < headerEnd;) {
        qsizetype eol = message.indexOf('\n', pos);
        if (eol < 0 || eol > headerEnd) eol = headerEnd;
        // For "junk\nSubject: x\n\nbody", the scan starts at offset 5, finds "Subject: x" and
        // parses from there, leaving "junk" out.
        if (looksLikeHeaderField(message.sliced(pos, eol - pos))) {
            if (parse(text, from + pos, to, false)) return;
            break;
        }
        pos = eol + 1;
    }
    // The last attempt puts a blank line in front, so GMime finds an empty header block and reads
    // everything as content. Its result is not checked, so message_ may still be null.
    parse(text, from, to, true);
}

bool MimeMessage::parse(const QByteArray& text, qsizetype from, qsizetype to, bool prependBlankLine)
{
    // GMime reads the text where it is; only a text that needs a blank line in front is copied.
    GRef<GMimeStream> stream(prependBlankLine ? newSharedBytesStream("\n" + text.sliced(from, to - from), 0, -1)
                                              : newSharedBytesStream(text, from, to));
    // The parser is created once and given a new stream for each load.
    if (!parser_) parser_ = GRef<GMimeParser>(g_mime_parser_new());
    g_mime_parser_init_with_stream(parser_.get(), stream.get());
    // This is null when GMime cannot build a message, and parse then reports failure.
    message_ = GRef<GMimeMessage>(g_mime_parser_construct_message(parser_.get(), nullptr));
    if (!message_) return false;
    classifyParts();
    return true;
}

void MimeMessage::classifyParts()
{
    GMimeObject* root = g_mime_message_get_mime_part(message_.get());
    if (!root) return;
    // Walked with a stack of our own: the nesting depth comes from the mail.
    struct Item {
        GMimeObject* object;
        bool related;
    };
    // Each entry records whether it lies inside the non-root part of a multipart/related.
    std::vector<Item> stack{{root, false}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        GMimeObject* object = item.object;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            int rootIndex = -1;
            // Only a multipart/related that is not already inside one picks a root: its other
            // children are marked related, while the root may still hold the bodies.
            if (!item.related && g_mime_content_type_is_type(g_mime_object_get_content_type(object), "multipart", "related"))
                rootIndex = relatedRoot(multipart);
            // Children are pushed last first, so they are popped in document order and "first"
            // below means first in the message.
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
                if (GMimeObject* child = g_mime_multipart_get_part(multipart, i))
                    stack.push_back({child, item.related || (rootIndex >= 0 && i != rootIndex)});
            }
            continue;
        }
        // A body candidate is a leaf outside related content, with no attachment disposition and
        // no file name.
        if (!item.related && GMIME_IS_PART(object) && !isAttachmentDisposition(object) && !fileNameOf(object)) {
            GMimeContentType* type = g_mime_object_get_content_type(object);
            // Only the first text/plain and the first text/html become bodies; any later ones are
            // stored as attachments.
            if (!plain_ && g_mime_content_type_is_type(type, "text", "plain")) {
                plain_ = object;
                continue;
            }
            if (!html_ && g_mime_content_type_is_type(type, "text", "html")) {
                html_ = object;
                continue;
            }
        }
        (item.related ? related_ : attachments_).emplace_back(object);
    }
}

std::optional<QString> MimeMessage::header(const char* name) const
{
    if (!message_) return std::nullopt;
    // The header's value as GMime holds it, for example the whole Date text, not yet parsed.
    const char* value = g_mime_object_get_header(GMIME_OBJECT(message_.get()), name);
    if (!value) return std::nullopt;
    return QString::fromUtf8(value);
}

std::optional<QString> MimeMessage::fromText() const
{
    InternetAddressList* from = message_ ? g_mime_message_get_from(message_.get()) : nullptr;
    const int count = addressCount(from);
    if (count == 0) return std::nullopt;
    QStringList texts;
    // Every From address with its display name, joined with ", ".
    for (int i = 0; i < count; ++i) texts << addressText(from, i);
    return texts.join(QStringLiteral(", "));
}

std::optional<QString> MimeMessage::fromAddress() const
{
    InternetAddressList* from = message_ ? g_mime_message_get_from(message_.get()) : nullptr;
    if (addressCount(from) == 0) return std::nullopt;
    // Only the first From address, without its display name.
    return addressAlone(from, 0);
}

int MimeMessage::toCount() const
{
    return message_ ? addressCount(g_mime_message_get_to(message_.get())) : 0;
}

int MimeMessage::ccCount() const
{
    return message_ ? addressCount(g_mime_message_get_cc(message_.get())) : 0;
}

QString MimeMessage::toRecipient(int index) const
{
    return message_ ? addressText(g_mime_message_get_to(message_.get()), index) : QString();
}

QString MimeMessage::ccRecipient(int index) const
{
    return message_ ? addressText(g_mime_message_get_cc(message_.get()), index) : QString();
}

QString MimeMessage::toAddress(int index) const
{
    return message_ ? addressAlone(g_mime_message_get_to(message_.get()), index) : QString();
}

QString MimeMessage::ccAddress(int index) const
{
    return message_ ? addressAlone(g_mime_message_get_cc(message_.get()), index) : QString();
}

std::optional<QString> MimeMessage::subject() const
{
    const char* subject = message_ ? g_mime_message_get_subject(message_.get()) : nullptr;
    if (!subject) return std::nullopt;
    return QString::fromUtf8(subject);
}

bool MimeMessage::hasDate() const
{
    // This reports only that a Date field exists; the field may still have no date that can be
    // read.
    return message_ && g_mime_object_get_header(GMIME_OBJECT(message_.get()), "Date");
}

std::optional<qint64> MimeMessage::dateSeconds() const
{
    // Read as archiving reads it, so that a message shows the date it is stored with.
    const std::optional<QString> field = header("Date");
    // Gives nothing both when there is no Date field and when parseMailDate cannot read it.
    return field ? parseMailDate(*field) : std::nullopt;
}

namespace {
std::optional<QString> bodyOf(GMimeObject* part)
{
    if (!part) return std::nullopt;
    // The part's own charset label, which may be empty, decides the decoding; body parts are
    // always decoded as text.
    const QString charset = charsetOf(part);
    auto text = withContent(part, [&](QByteArrayView bytes) { return textInCharset(bytes, charset, true); });
    return text ? *text : std::nullopt;
}
}  // namespace

std::optional<QString> MimeMessage::plainBody() const
{
    return bodyOf(plain_);
}

std::optional<QString> MimeMessage::htmlBody() const
{
    return bodyOf(html_);
}
