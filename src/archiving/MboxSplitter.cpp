#include "archiving/MboxSplitter.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/MailFileKind.h"
#include "archiving/MailFraming.h"
#include "archiving/MessageParsing.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line's words, split at blanks.
std::vector<QByteArrayView> wordsOf(QByteArrayView text)
{
    std::vector<QByteArrayView> words;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const qsizetype start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.push_back(text.sliced(start, i - start));
    }
    return words;
}

bool isDigits(QByteArrayView w, qsizetype minLength, qsizetype maxLength)
{
    if (w.size() < minLength || w.size() > maxLength) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int numberOf(QByteArrayView w)
{
    int n = 0;
    for (char c : w) n = n * 10 + (c - '0');
    return n;
}

bool isOneOf(QByteArrayView w, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (w.compare(names[i], Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool isDayName(QByteArrayView w)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (w.endsWith(',')) w.chop(1);
    return isOneOf(w, days, 7);
}

bool isMonthName(QByteArrayView w)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return isOneOf(w, months, 12);
}

bool isDay(QByteArrayView w) { return isDigits(w, 1, 2) && numberOf(w) >= 1 && numberOf(w) <= 31; }
bool isYear(QByteArrayView w) { return isDigits(w, 2, 2) || isDigits(w, 4, 4); }

// "10:00" or "10:00:00".
bool isTime(QByteArrayView w)
{
    const qsizetype first = w.indexOf(':');
    if (first < 0) return false;
    const QByteArrayView hours = w.first(first);
    QByteArrayView minutes = w.sliced(first + 1);
    QByteArrayView seconds;
    if (const qsizetype second = minutes.indexOf(':'); second >= 0) {
        seconds = minutes.sliced(second + 1);
        minutes = minutes.first(second);
        if (!isDigits(seconds, 2, 2) || numberOf(seconds) > 60) return false;
    }
    return isDigits(hours, 1, 2) && numberOf(hours) <= 23 && isDigits(minutes, 2, 2) && numberOf(minutes) <= 59;
}

// "+0100", "-0500", or a zone name such as "GMT" or "PST".
bool isZone(QByteArrayView w)
{
    if (w.size() == 5 && (w[0] == '+' || w[0] == '-')) return isDigits(w.sliced(1), 4, 4);
    if (w.isEmpty() || w.size() > 5) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// How many words from `at` make a date: "Mon Jan  1 10:00:00 [zone] 2024" (asctime, as mbox writers put it)
// or "Mon, 1 Jan 2024 10:00:00" (the order of mail dates); 0 when they make none.
size_t dateWords(const std::vector<QByteArrayView>& words, size_t at)
{
    const auto word = [&](size_t i) { return at + i < words.size() ? words[at + i] : QByteArrayView(); };
    if (!isDayName(word(0))) return 0;
    if (isMonthName(word(1)) && isDay(word(2)) && isTime(word(3))) {
        if (isYear(word(4))) return 5;
        return isZone(word(4)) && isYear(word(5)) ? 6 : 0;
    }
    return isDay(word(1)) && isMonthName(word(2)) && isYear(word(3)) && isTime(word(4)) ? 5 : 0;
}

}  // namespace

bool isEnvelopeLine(QByteArrayView line)
{
    if (!line.startsWith("From ")) return false;
    while (line.endsWith('\r')) line.chop(1);
    // The sender is usually one word, but may be quoted with blanks, or a display text as this program's own
    // mbox export once wrote it: the date may start at any later word, and ends the line but for a zone.
    const std::vector<QByteArrayView> words = wordsOf(line.sliced(5));
    for (size_t at = 1; at < words.size(); ++at)
        if (const size_t n = dateWords(words, at); n > 0) {
            size_t after = at + n;
            if (after < words.size() && isZone(words[after])) ++after;
            if (words.size() - after == 3 && words[after] == "remote" && words[after + 1] == "from") after += 3;
            if (after == words.size()) return true;
        }
    return false;
}

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The sender's envelope line as UUCP passed it on below the one of the last hop.
bool isQuotedEnvelopeLine(QByteArrayView line) { return line.startsWith(">From ") && isEnvelopeLine(line.sliced(1)); }

// The text after the first line and its line end; empty when the text is one line.
QByteArrayView afterFirstLine(QByteArrayView text)
{
    qsizetype end = 0;
    while (end < text.size() && !isLineEnd(text[end])) ++end;
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    return text.sliced(end);
}

}  // namespace

bool isEnvelopeStart(QByteArrayView line, QByteArrayView nextLine)
{
    return isEnvelopeLine(line) && (looksLikeHeaderField(nextLine) || isQuotedEnvelopeLine(nextLine));
}

QByteArrayView afterEnvelopeLines(QByteArrayView message)
{
    QByteArrayView rest = afterFirstLine(message);
    while (rest.startsWith(">From ")) {
        qsizetype end = 0;
        while (end < rest.size() && !isLineEnd(rest[end])) ++end;
        if (!isQuotedEnvelopeLine(rest.first(end))) break;
        rest = afterFirstLine(rest);
    }
    return rest;
}

bool startsAsMmdf(QByteArrayView start)
{
    return start.size() > kMmdfSeparator.size() && start.startsWith(kMmdfSeparator) &&
           isLineEnd(start[kMmdfSeparator.size()]);
}

namespace {

// The byte count of a Content-Length field in the header block at the text's start, and where the body
// starts; nothing without such a field, or with one that is no plain number.
struct LengthField {
    qint64 length = 0;
    qsizetype bodyStart = 0;
};
std::optional<LengthField> contentLengthOf(QByteArrayView text)
{
    std::optional<qint64> length;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && !isLineEnd(text[end])) ++end;
        const QByteArrayView line = text.sliced(at, end - at);
        if (end < text.size()) end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        if (line.isEmpty()) {
            if (!length) return std::nullopt;
            return LengthField{*length, end};
        }
        constexpr QByteArrayView name = "Content-Length:";
        if (line.size() > name.size() && line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            const QByteArrayView value = line.sliced(name.size()).trimmed();
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            length = n;
        }
        at = end;
    }
    return std::nullopt;  // no body
}

// Where a message that ends at `at` of the text ahead (its start) ends, when an envelope line starts there,
// right after one line end at most, or when only line ends follow up to the end of the file: its text's end
// and how much of the text ahead to take (through the "From " of the envelope line).
struct LengthEnd {
    qsizetype messageEnd = 0;
    qsizetype taken = 0;
};
std::optional<LengthEnd> endAtLength(QByteArrayView ahead, qsizetype at, bool endOfFile)
{
    if (at > ahead.size()) return std::nullopt;
    if (endOfFile && std::all_of(ahead.begin() + at, ahead.end(), isLineEnd))
        return LengthEnd{ahead.size(), ahead.size()};
    qsizetype afterLineEnd = at;
    if (afterLineEnd < ahead.size() && ahead[afterLineEnd] == '\r') ++afterLineEnd;
    if (afterLineEnd < ahead.size() && ahead[afterLineEnd] == '\n') ++afterLineEnd;
    for (const qsizetype from : {at, afterLineEnd}) {
        if (from == 0 || !isLineEnd(ahead[from - 1]) || !ahead.sliced(from).startsWith("From ")) continue;
        qsizetype lineEnd = from - 1;
        if (ahead[lineEnd] == '\n' && lineEnd > 0 && ahead[lineEnd - 1] == '\r') --lineEnd;
        if (lineEnd == 0 || !isLineEnd(ahead[lineEnd - 1])) continue;  // an mbox message ends with an empty line
        qsizetype end = from;
        while (end < ahead.size() && !isLineEnd(ahead[end])) ++end;
        qsizetype next = end;
        if (next < ahead.size() && ahead[next] == '\r') ++next;
        if (next < ahead.size() && ahead[next] == '\n') ++next;
        qsizetype nextEnd = next;
        while (nextEnd < ahead.size() && !isLineEnd(ahead[nextEnd])) ++nextEnd;
        if (!isEnvelopeStart(ahead.sliced(from, end - from), ahead.sliced(next, nextEnd - next))) continue;
        return LengthEnd{lineEnd, from + 5};
    }
    return std::nullopt;
}

}  // namespace

namespace {

bool onlyLineEnds(QByteArrayView text) { return std::all_of(text.begin(), text.end(), isLineEnd); }

// The text of a piece that ends at a delimiter on a line of its own: without the line end before the delimiter
// when an empty line comes before that, as writers put one; with it otherwise, as it ends the text's last line.
QByteArrayView withoutWritersLineEnd(const MboxReader::Piece& piece, qsizetype delimiterSize)
{
    const QByteArrayView text = piece.text.chopped(piece.delimiterLength);
    if (piece.delimiterLength > delimiterSize && !text.isEmpty() && !isLineEnd(text.back()))
        return piece.text.chopped(delimiterSize);
    return text;
}

// Whether an empty line, or the file's start, comes right before the line that starts at `at`.
bool emptyLineBefore(const MboxReader& reader, qint64 at)
{
    if (at == 0) return true;
    const qint64 from = std::max<qint64>(0, at - 3);
    QByteArray before = reader.bytesAt(from, qsizetype(at - from));
    // The line end of the line before, then what ends the line before that.
    if (before.endsWith("\r\n")) before.chop(2);
    else if (!before.isEmpty() && isLineEnd(before.back())) before.chop(1);
    else return false;
    if (before.isEmpty()) return from == 0;
    return isLineEnd(before.back());
}

// The part of a message too long to hold that the reader answered.
MboxNext passedOverPart(bool passingOver, QByteArray& message)
{
    message.clear();
    return passingOver ? MboxNext::PassingOver : MboxNext::TooLarge;
}

}  // namespace

MboxNext nextMboxMessage(MboxReader& reader, QByteArray& message, MboxPlace* place)
{
    constexpr QByteArrayView from = "From ";
    for (;;) {
        const bool atFileStart = reader.position() == 0;
        // Every message but a file's first starts at the "From " that ended the piece before it.
        const qint64 start = atFileStart ? 0 : reader.position() - from.size();
        if (place) *place = {start, atFileStart || emptyLineBefore(reader, start)};
        const bool passingOver = reader.droppingPiece();
        MboxReader::Piece piece = reader.readUntil(from, MboxReader::Match::AtLineStart, isEnvelopeStart);
        if (piece.dropped > 0) return passedOverPart(passingOver, message);
        if (piece.text.isEmpty()) return MboxNext::End;
        QByteArrayView text = withoutWritersLineEnd(piece, from.size());
        if (text.isEmpty() || (atFileStart && onlyLineEnds(text))) continue;
        // A Content-Length that reaches past the next envelope line is honoured when it ends right at a later
        // one, or at the end of the file: the "From " lines it spans are the message's own.
        if (const auto field = contentLengthOf(text)) {
            const qint64 lengthEnd = qint64(field->bodyStart) + field->length;
            const qint64 wanted = lengthEnd + 2 * MboxReader::kMaxTestedLine + 8;
            if (lengthEnd > text.size() + 2 && wanted <= reader.maxPieceSize()) {
                reader.putBack();
                const QByteArrayView ahead = reader.peek(qsizetype(wanted));
                if (const auto end = endAtLength(ahead, qsizetype(lengthEnd), ahead.size() < wanted)) {
                    text = reader.take(end->taken).text.first(end->messageEnd);
                } else {
                    piece = reader.readUntil(from, MboxReader::Match::AtLineStart, isEnvelopeStart);
                    text = withoutWritersLineEnd(piece, from.size());
                }
            }
        }
        copyNormalisingLineEnds(text, message);
        if (!atFileStart) message.prepend(from.data(), from.size());
        return MboxNext::Message;
    }
}

namespace {
// A separator line holds the four bytes alone.
bool isMmdfSeparatorLine(QByteArrayView line, QByteArrayView) { return line == kMmdfSeparator; }
}  // namespace

MboxNext nextMmdfMessage(MboxReader& reader, QByteArray& message, MboxPlace* place)
{
    for (;;) {
        qint64 start = reader.position();
        const bool passingOver = reader.droppingPiece();
        const MboxReader::Piece piece =
            reader.readUntil(kMmdfSeparator, MboxReader::Match::AtLineStart, isMmdfSeparatorLine);
        if (piece.dropped > 0) {
            if (place) *place = {start, true};
            return passedOverPart(passingOver, message);
        }
        if (piece.text.isEmpty()) return MboxNext::End;
        QByteArrayView text = withoutWritersLineEnd(piece, kMmdfSeparator.size());
        // A separator is followed by its line end; the file's first one, which the reader does not take for a
        // delimiter, goes with its line.
        QByteArrayView body = text;
        if (start > 0) {
            if (body.startsWith("\r\n")) body = body.sliced(2);
            else if (!body.isEmpty() && isLineEnd(body.front())) body = body.sliced(1);
        } else if (startsAsMmdf(body)) {
            body = afterFirstLine(body);
        }
        start += text.size() - body.size();
        if (onlyLineEnds(body)) continue;
        if (place) *place = {start, true};
        copyNormalisingLineEnds(body, message);
        return MboxNext::Message;
    }
}

namespace {
// Messages travel to the parsing threads a few at a time: one hand-over per message would cost more than
// a small message's parse.
constexpr std::size_t kBatchMessages = 16;
constexpr std::size_t kBatchBytes = 256 * 1024;
}  // namespace

void ArchiveWorker::doMboxFile()
{
    if (currentSource.inAttachmentsFolder) return;
    const QString path = currentSource.path;
    if (path.endsWith(QLatin1String(".plist")) || path.endsWith(QLatin1String(".zip")) ||
        path.endsWith(QLatin1String(".pdf")))
        return;
    // Every message of the file gets the file's path as its mailbox.
    splitMailbox = path;
    const int importFile = currentImportFile;

    MboxReader reader;
    if (!reader.setSourceFile(path)) {
        unreadMboxFile(reader.errorString());
        if (importFile >= 0) importLedger.noteYield(importFile, 0, false, std::nullopt);
        return;
    }
    // The file actually opened: only it may be deleted once its mail is in the archive.
    const std::optional<FileIdentity> opened = importFile >= 0 ? identityOfOpen(reader.handle()) : std::nullopt;
    mboxSplitting = 1;  // message parsing takes the split messages and keeps this mailbox while it is set
    // An MMDF file says so at its start; its messages lie between separator lines, not at envelope lines.
    const auto nextMessage = startsAsMmdf(reader.peek(kMmdfSeparator.size() + 1)) ? nextMmdfMessage : nextMboxMessage;
    const auto newBatch = [&] {
        SourceJob job{currentSource, settings.mboxMode != 0, true, {}, {}, splitMailbox, importFile, {}, {}};
        job.mboxTexts.reserve(kBatchMessages);
        return job;
    };
    SourceJob batch = newBatch();
    std::size_t bytes = 0;
    int messages = 0;
    bool toItsEnd = false;  // not cut short by a Cancel or a pass that stopped taking messages
    int number = 0;  // of the message in the file, those left out included
    // The file stays in the import folder when something in it is not surely a message of its own.
    const auto keep = [&](const QString& why) {
        if (importFile >= 0) importLedger.noteKeep(importFile, why);
    };
    // Cancel is honoured between any two messages of the file, and while a message too large to keep is
    // passed over.
    while (!cancelRequested()) {
        MboxPlace place;
        const MboxNext next = nextMessage(reader, mboxMessageText, &place);
        const qint64 at = place.start;
        if (next == MboxNext::End) {
            toItsEnd = true;
            break;
        }
        if (next == MboxNext::PassingOver) continue;
        ++number;
        if (next == MboxNext::TooLarge) {
            batch.storeLogLines << QStringLiteral("Message of more than %1 MB skipped: byte %2 of %3")
                                       .arg(MboxReader::kMaxPieceSize >> 20)
                                       .arg(at)
                                       .arg(path);
            keep(QStringLiteral("its message %1, at byte %2, was skipped: it is longer than %3 MB")
                     .arg(number)
                     .arg(at)
                     .arg(MboxReader::kMaxPieceSize >> 20));
            continue;
        }
        // A message that starts at an envelope line without an empty line before it, or without a header block
        // after it, may be the end of the one before it, such as a forward that quotes a whole message as it came:
        // it is stored, and its file kept for a person to look at.
        const auto doubt = [&](const char* what) {
            const QString why = QStringLiteral("its message %1, at byte %2, %3").arg(number).arg(at).arg(QLatin1String(what));
            batch.storeLogLines << QStringLiteral("In %1, %2").arg(path, why);
            keep(why);
        };
        if (!place.afterEmptyLine) doubt("has no empty line before it");
        if (mboxMessageText.startsWith("From ") && !startsWithHeaderBlock(afterEnvelopeLines(mboxMessageText)))
            doubt("does not start with a header block");
        ++messages;
        bytes += std::size_t(mboxMessageText.size());
        batch.mboxTexts.push_back(std::move(mboxMessageText));
        mboxMessageText = QByteArray();
        if (batch.mboxTexts.size() < kBatchMessages && bytes < kBatchBytes) continue;
        if (!handOver(std::move(batch), bytes)) break;
        batch = newBatch();
        bytes = 0;
    }
    if ((!batch.mboxTexts.empty() || !batch.storeLogLines.isEmpty()) && !handOver(std::move(batch), bytes))
        toItsEnd = false;
    // A read that fails ends the file there, as its end would: the messages before it are archived.
    if (reader.readFailed()) unreadMboxFile(reader.errorString());
    // A file with a message left out or not surely whole (noteKeep above) is not all in the archive: it stays.
    if (importFile >= 0) {
        const bool unchanged = opened && identityOfOpen(reader.handle()) == opened;
        importLedger.noteYield(importFile, messages, toItsEnd && !reader.readFailed(), unchanged ? opened : std::nullopt);
    }
}

void ArchiveWorker::unreadMboxFile(const QString& error)
{
    // Told in its place among the file's messages, by the thread that writes the store log.
    SourceJob job{currentSource, settings.mboxMode != 0, true, {}, {}, splitMailbox, currentImportFile, error, {}};
    handOver(std::move(job), 0);
}
