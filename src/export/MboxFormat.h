#pragma once
// The texts of the mbox export: separator lines, the quoting of "From " lines, and the small MIME message
// rebuilt from a stored row when no raw source is kept. Pure functions.
#include "export/EmailRowFields.h"
#include "export/MessageReader.h"

#include <QByteArray>
#include <QDate>
#include <QTime>
#include <QString>

#include <optional>
#include <vector>

// A stored date and time as written, in no time zone: the file gives it as it was stored.
struct StoredDate {
    QDate date;
    QTime time;
};
// A stored date ("%Y-%m-%d %H:%M:%S", anything after the seconds ignored); nothing when it cannot be read.
std::optional<StoredDate> storedDateTime(const QString& text);
// "%a %b %d %H:%M:%S %Y" with English names, or "Mon Jan 1 00:00:00 1900" without a date.
QString separatorDate(const std::optional<StoredDate>& date);
// "%a, %d %b %Y %H:%M:%S %z" with English names: the stored local time and the local zone's offset then.
QString headerDate(const StoredDate& date);

// The one address of a separator line, taken from a from text: the first address in angle brackets,
// else the first word with an "@", when it is printable ASCII without blanks; else "MAILER-DAEMON".
QString separatorAddress(const QString& text);
// The separator line of a listed message (no line end): "From ", the address of its from text, two blanks and
// the separator date of the stored date (local time, as the import reads it back).
QString separatorLine(const QString& listFrom, const QString& storedDate);

// A blank put before every "From " that starts a line after the first, so that no line of the message
// reads as the start of the next one.
QByteArray quotedFromLines(const QByteArray& text);

// The whole rebuilt message, from its separator line to the blank line that ends it, as UTF-8 text but for a
// message/* part, which goes as its stored bytes. Each header value is one header: a value that is not printable
// ASCII goes in as encoded words, an attachment name as a parameter GMime encodes. A text that is not ASCII goes
// in 8bit and, as a text/* part, says charset=utf-8.
QByteArray rebuiltMessage(const EmailRowFields& row, const std::vector<StoredAttachment>& attachments);
