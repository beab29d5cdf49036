#pragma once
// Cuts the messages of an mbox file out of a reader, one at a time.
#include "archiving/MboxReader.h"

#include <QByteArray>
#include <QByteArrayView>

// Whether a line (without its line end) is shaped like an mbox envelope line: "From ", a sender (one word, or
// several in some files), then the date as mbox writers put it there: day name, month name, day, time, year,
// with a zone before or after the year, or the day-first order of mail dates; nothing but a zone after it.
bool isEnvelopeLine(QByteArrayView line);
// Whether a line starts a message in an mbox file: an envelope line followed by a header field. The splitter
// asks this only at the file's start and after an empty line, which ends every message of an mbox file.
bool isEnvelopeStart(QByteArrayView line, QByteArrayView nextLine);

// What the splitter found next in an mbox file.
enum class MboxNext {
    Message,      // `message` holds the next message
    TooLarge,     // a message longer than the reader's bound, which is not held: it is being passed over
    PassingOver,  // more of that message was read and let go
    End,          // the file holds no further message
};

// The next message: the text from its envelope line up to the next message's, without the line end before
// that and with line ends normalised to "\n"; the first message starts with the file's first line. A "From "
// line that starts no message stays in its message, whole. A Content-Length field that spans envelope-shaped
// lines is honoured when it ends right at an envelope line or at the end of the file. `message` keeps its
// storage between calls when it is not shared. An empty piece (a file that starts with an empty line) is passed
// over. A message too long to hold is answered in parts, first TooLarge, then PassingOver until its end, so that
// the caller may stop in between; `message` is then empty.
MboxNext nextMboxMessage(MboxReader& reader, QByteArray& message);
