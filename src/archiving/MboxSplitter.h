#pragma once
// Cuts the messages of an mbox file out of a reader, one at a time.
#include "archiving/MboxReader.h"

#include <QByteArray>
#include <QByteArrayView>

// Whether a line (without its line end) is shaped like an mbox envelope line: "From ", a sender (one word, or
// several in some files), then the date as mbox writers put it there: day name, month name, day, time, year,
// with a zone before or after the year, or the day-first order of mail dates; nothing after it but a zone and,
// in old UUCP mail, "remote from" and a host.
bool isEnvelopeLine(QByteArrayView line);
// Whether a line starts a message in an mbox file: an envelope line followed by a header field, or by the
// sender's own envelope line quoted with ">", as old UUCP mail has it. Most writers put an empty line before it;
// some programs and scripts that join files do not.
bool isEnvelopeStart(QByteArrayView line, QByteArrayView nextLine);
// The text of a message after its envelope line and the quoted envelope lines that UUCP put after that.
QByteArrayView afterEnvelopeLines(QByteArrayView message);

// An MMDF file holds each message between two lines of four Ctrl-A bytes.
constexpr QByteArrayView kMmdfSeparator = "\x01\x01\x01\x01";
// Whether a file's first bytes are such a line.
bool startsAsMmdf(QByteArrayView start);

// What the splitter found next in an mbox file.
enum class MboxNext {
    Message,      // `message` holds the next message
    TooLarge,     // a message longer than the reader's bound, which is not held: it is being passed over
    PassingOver,  // more of that message was read and let go
    End,          // the file holds no further message
};

// Where the message that the splitter answered lies in its file.
struct MboxPlace {
    qint64 start = 0;  // the byte its first line starts at
    // An empty line, or the file's start, comes right before it, as mbox writers put one before every envelope
    // line. Without one, the message may as well be the quoted end of the one before it.
    bool afterEmptyLine = true;
};

// The next message: the text from its envelope line up to the next message's, with line ends normalised to
// "\n"; the first message starts with the file's first line. The line end before the next envelope line is the
// writer's when an empty line comes before that line, and goes; otherwise it ends the message's last line. A
// "From " line that starts no message stays in its message, whole. A Content-Length field that spans
// envelope-shaped lines is honoured when it ends right at an envelope line or at the end of the file. `message`
// keeps its storage between calls when it is not shared. The empty lines that a file may start with are passed
// over. A message too long to hold is answered in parts, first TooLarge, then PassingOver until its end, so that
// the caller may stop in between; `message` is then empty. `place`, when given, tells where the message starts.
MboxNext nextMboxMessage(MboxReader& reader, QByteArray& message, MboxPlace* place = nullptr);
// The same for an MMDF file: the text between two separator lines, its envelope line (when the writer put one)
// included; "From " lines split nothing here. The line end before a separator line is the writer's when an
// empty line comes before it.
MboxNext nextMmdfMessage(MboxReader& reader, QByteArray& message, MboxPlace* place = nullptr);
