#pragma once
// One mail message parsed by GMime, answering what archiving and the message view ask of a message.
// Every answer is a copy in Qt types; the GMime objects stay inside and go with the MimeMessage.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <glib-object.h>

#include <optional>
#include <utility>
#include <vector>

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeParser GMimeParser;

// Starts GMime once per process, from any thread, with the fallback charsets "utf-8, windows-1252".
void initMime();

// Owns one reference to a GObject: a copy takes another reference, destruction drops it.
template <class T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* adopt) : p_(adopt) {}
    static GRef retain(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef()
    {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { GRef().swap(*this); }
    void swap(GRef& o) noexcept { std::swap(p_, o.p_); }

private:
    T* p_ = nullptr;
};

// Text from 8-bit mail bytes of unknown charset: UTF-8 when they are valid UTF-8, else decoded with the
// fallback charsets. NUL bytes are kept.
QString textFromMailBytes(QByteArrayView bytes);

// Text from bytes in a declared charset. A missing, unknown or unfitting charset falls back to
// textFromMailBytes when `textType` is set and answers nothing otherwise.
std::optional<QString> textInCharset(QByteArrayView bytes, const QString& charset, bool textType);

// One attachment or related part of a message.
class MimePart {
public:
    explicit MimePart(GMimeObject* object);  // takes its own reference

    // The decoded content (transfer encoding undone); nothing when it cannot be had.
    std::optional<QByteArray> content() const;
    // Its MIME type, such as "text/html".
    QString contentType() const;
    // Its file name (from the disposition or the content type, RFC 2231 and 2047 decoded); nothing when none.
    std::optional<QString> fileName() const;
    // A parameter of its "content-type" or "content-disposition" field; nothing when absent.
    std::optional<QString> headerAttribute(const char* field, const char* attribute) const;
    // The content as text in `charset` (see textInCharset); nothing when it cannot be given as text.
    std::optional<QString> asText(const QString& charset) const;
    // The same for content already taken with content(), so that it is not decoded twice.
    std::optional<QString> asText(const QString& charset, QByteArrayView decodedContent) const;

    GMimeObject* object() const { return object_.get(); }

private:
    bool isTextType() const;
    GRef<GMimeObject> object_;
};

// The parsed message. load() may be called again for the next message; the parser is kept.
class MimeMessage {
public:
    MimeMessage();
    ~MimeMessage();
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    // Parses one message text. Leading lines that are no header fields are passed over (as GMime passes
    // over such lines among the header fields); a text without any header field before its first blank
    // line is read as a body without header fields.
    // The parts share the text's bytes (no copy is made) and keep them alive. `from` and `to` (-1: the
    // end) take the message out of a larger text.
    void load(const QByteArray& text, qsizetype from = 0, qsizetype to = -1);
    // GMime made a message object of the text; without one every question answers nothing.
    bool isParsed() const { return static_cast<bool>(message_); }

    // The unfolded value of the first header field of that name ("Date", "received"); nothing when none.
    std::optional<QString> header(const char* name) const;

    // Display name and address as one string; nothing when there is no From.
    std::optional<QString> fromText() const;
    // The first From address alone; nothing when there is none.
    std::optional<QString> fromAddress() const;
    int toCount() const;
    int ccCount() const;
    // A recipient as display name and address in one string (a group as "Name: members;").
    QString toRecipient(int index) const;
    QString ccRecipient(int index) const;
    // A recipient's address alone (a group's member addresses joined by ", ").
    QString toAddress(int index) const;
    QString ccAddress(int index) const;

    // The decoded subject; nothing when none.
    std::optional<QString> subject() const;
    // Whether the message has a Date field, and the point in time it names (seconds since the epoch);
    // the point in time is nothing when the field cannot be read as a date.
    bool hasDate() const;
    std::optional<qint64> dateSeconds() const;

    bool hasPlainBody() const { return plain_ != nullptr; }
    std::optional<QString> plainBody() const;  // decoded text/plain body
    bool hasHtmlBody() const { return html_ != nullptr; }
    std::optional<QString> htmlBody() const;   // decoded text/html body

    // Every other leaf of the message, in document order: the attachments, and the parts that a
    // multipart/related body refers to (inline images and the like).
    const std::vector<MimePart>& attachments() const { return attachments_; }
    const std::vector<MimePart>& relatedParts() const { return related_; }

private:
    void clear();
    bool parse(const QByteArray& text, qsizetype from, qsizetype to, bool prependBlankLine);
    void classifyParts();

    GRef<GMimeParser> parser_;
    GRef<GMimeMessage> message_;
    GMimeObject* plain_ = nullptr;  // owned by message_
    GMimeObject* html_ = nullptr;   // owned by message_
    std::vector<MimePart> attachments_;
    std::vector<MimePart> related_;
};
