#pragma once
// Cuts the messages of an mbox file out of a reader, one at a time.
#include "archiving/MboxReader.h"

#include <QByteArray>

// The next message: the text up to the next line that starts with "From ", without that line end and
// "From ", line ends normalised to "\n". Its first line is the file's first line (first message) or the
// rest of its envelope line. `message` keeps its storage between calls when it is not shared. False when
// the file holds no further message; an empty piece (a "From " line right at a line end) is passed over.
bool nextMboxMessage(MboxReader& reader, QByteArray& message);
