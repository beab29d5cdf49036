#pragma once
// What a file of an mbox run or of the import folder is to the archive: only mail is read as mail.
#include <QByteArrayView>
#include <QString>
#include <QStringView>

enum class MailFileKind {
    NotMail,  // neither read nor stored nor deleted
    Message,  // one message, kept whole: an .eml or .emlx file, or a file that starts with a header block
              // holding a field that only mail has (From with an address, Received, Return-Path, Message-ID)
    Mbox,     // a mail folder: an envelope line (empty lines may come first) or MMDF's separator line, then a
              // message's header block; its messages start at envelope lines, or lie between separator lines
};

// How much of a file's start tells its kind.
constexpr qsizetype kMailProbeSize = 64 * 1024;

// The kind of a file by its name (or path) and its first bytes (up to kMailProbeSize; fewer only when the
// file is shorter). A UTF-8 byte order mark at the start is passed over; any line ends will do.
MailFileKind mailFileKind(QStringView name, QByteArrayView start);
// The kind of the file at a path, by its name and start; Message when its start cannot be read, so that the
// read that follows says why.
MailFileKind mailFileKindOf(const QString& path);

// A message file by its name: .eml or .emlx, in any letter case (.partial.emlx too).
bool isMessageFileName(QStringView name);
// A file of Mail's store by its name (.emlx or .partial.emlx, any letter case): the message between a length
// line and a property list.
bool isMailStoreFileName(QStringView name);
// A line that GMime would take as a header field: a name of printable characters, then a colon.
bool looksLikeHeaderField(QByteArrayView line);
// Whether the text starts with a header block: header fields and their continuation lines, at least one
// field, up to the first blank line or the text's end.
bool startsWithHeaderBlock(QByteArrayView text);
