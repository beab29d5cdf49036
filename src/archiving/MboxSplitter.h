#pragma once
// Cuts the messages of an mbox file out of a reader, one at a time.
#include "archiving/MboxReader.h"

#include <QByteArray>
#include <QByteArrayView>

// Whether a line (without its line end) is an mbox envelope line: "From ", the sender (missing, or several
// words, in some files), then the date as mbox writers put it there: day name, month name, day, time, year, with a zone
// before or after the year or the day-first order of mail dates; anything may follow it. The one test that
// tells an mbox file and where its messages start.
bool isEnvelopeLine(QByteArrayView line);

// What the splitter found next in an mbox file.
enum class MboxNext {
    Message,      // `message` holds the next message
    TooLarge,     // a message longer than the reader's bound, which is not held: it is being passed over
    PassingOver,  // more of that message was read and let go
    End,          // the file holds no further message
};

// The next message: the text up to the next envelope line, without that line end and "From ", line ends
// normalised to "\n". Its first line is the file's first line (first message) or the rest of its envelope
// line; a "From " line that is no envelope line stays in the message. `message` keeps its storage between calls when it is not shared. An empty piece
// (a "From " line right at a line end) is passed over. A message too long to hold is answered in parts, first
// TooLarge, then PassingOver until its end, so that the caller may stop in between; `message` is then empty.
MboxNext nextMboxMessage(MboxReader& reader, QByteArray& message);
