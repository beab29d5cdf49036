#pragma once
// Apple Mail's framing of a stored message (a length line before it, a property list after it) and the
// MailTags keys of that property list. Pure functions over bytes: mail is 8-bit and is never transcoded.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The tags MailTags keeps with a message, as raw text between the plist tags (entities not decoded).
struct MailTags {
    QString tagCategory;
    QString tagKeywords;
    QString mailTagsKeywords;
    QString tagNotes;
    QString tagPriority;
};

// Every "\r\n", then every remaining "\r", becomes "\n".
void normaliseLineEnds(QByteArray& text);
// `to` becomes `from` with its line ends normalised; `to`'s storage is reused when it is not shared.
void copyNormalisingLineEnds(QByteArrayView from, QByteArray& to);

// Normalises the line ends, turns "\n>>From" into "\nReturn-path:" within the header block, removes a
// leading length line and one leading white-space character, and cuts the property list that ends the text.
// Answers true when it cut one; `tags` (when given) then holds exactly what that list carries, every other
// tag field empty.
bool stripPlist(QByteArray& text, MailTags* tags);

// Whether a stored raw source is that of a message from Mail's own file: it starts with Mail's length line,
// a line of decimal digits (blanks may follow them). Messages of any other source keep no framing.
bool hasMailStoreFraming(QByteArrayView raw);
// The message of a stored raw source as the exports give it out: one from Mail's own file without its framing
// (as stripPlist leaves it, rewritten into `scratch` when it must be), any other as stored. The answer points
// into `stored` or `scratch`.
QByteArrayView exportedMessage(QByteArrayView stored, QByteArray& scratch);

// Whether a stored raw source gives back a message's bytes: it is those bytes, or Mail's framing around them.
bool givesBack(QByteArrayView stored, QByteArrayView message);

// Where stripPlist would leave the message inside a text, for a text that it would not rewrite first
// (see needsFramingRewrite): [begin, end), and whether a property list was cut (then `tags` is filled as
// by stripPlist). The text itself is not changed, so a shared one is not copied.
struct FramedMessage {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool plistCut = false;
};
FramedMessage framedMessage(QByteArrayView text, MailTags* tags);
// Whether stripPlist changes the text before it cuts: a "\r", or a "\n>>From" in its header block.
bool needsFramingRewrite(QByteArrayView text);
// Turns each "\n>>From" of the header block (up to the first blank line) into "\nReturn-path:", in a text
// with "\n" line ends; a body is never changed.
void returnPathInHeaders(QByteArray& text);

// The date Mail received the message, from the "date-received" key (seconds since 1970) of the property list
// that ends an .emlx file; nothing when the list has none. unreadable, when given, tells whether the bytes are
// no property list at all (a damaged file).
std::optional<qint64> mailStoreReceivedDate(QByteArrayView plist, bool* unreadable = nullptr);

// Reads the MailTags keys of a property list into `tags`, leaving the fields of absent or malformed keys as
// they are; array values are appended to the field, each with a space before it.
void findTags(QByteArrayView plist, MailTags& tags);
