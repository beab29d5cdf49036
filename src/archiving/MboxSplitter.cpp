#include "archiving/MboxSplitter.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/MailFraming.h"
#include "archiving/MessageParsing.h"

#include <algorithm>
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

// Whether the words from `at` start with a date: "Mon Jan  1 10:00:00 [zone] 2024 [zone]" (asctime, as mbox
// writers put it) or "Mon, 1 Jan 2024 10:00:00 [zone]" (the order of mail dates).
bool startsWithDate(const std::vector<QByteArrayView>& words, size_t at)
{
    const auto word = [&](size_t i) { return at + i < words.size() ? words[at + i] : QByteArrayView(); };
    if (!isDayName(word(0))) return false;
    if (isMonthName(word(1)) && isDay(word(2)) && isTime(word(3)))
        return isYear(word(4)) || (isZone(word(4)) && isYear(word(5)));
    return isDay(word(1)) && isMonthName(word(2)) && isYear(word(3)) && isTime(word(4));
}

}  // namespace

bool isEnvelopeLine(QByteArrayView line)
{
    if (!line.startsWith("From ")) return false;
    while (line.endsWith('\r')) line.chop(1);
    // The sender is usually one word, but may be missing, quoted with blanks, or a display text as this
    // program's own mbox export wrote it: the date may start at any word.
    const std::vector<QByteArrayView> words = wordsOf(line.sliced(5));
    for (size_t at = 0; at < words.size(); ++at)
        if (startsWithDate(words, at)) return true;
    return false;
}

MboxNext nextMboxMessage(MboxReader& reader, QByteArray& message)
{
    for (;;) {
        const bool passingOver = reader.droppingPiece();
        const MboxReader::Piece piece = reader.readUntil("From ", MboxReader::Match::AtLineStart, isEnvelopeLine);
        if (piece.dropped > 0) {
            message.clear();
            return passingOver ? MboxNext::PassingOver : MboxNext::TooLarge;
        }
        if (piece.text.isEmpty()) return MboxNext::End;
        const QByteArrayView text = piece.text.chopped(piece.delimiterLength);
        if (text.isEmpty()) continue;
        copyNormalisingLineEnds(text, message);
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
    const auto newBatch = [&] {
        SourceJob job{currentSource, settings.mboxMode != 0, true, {}, {}, splitMailbox, importFile, {}, {}};
        job.mboxTexts.reserve(kBatchMessages);
        return job;
    };
    SourceJob batch = newBatch();
    std::size_t bytes = 0;
    int messages = 0;
    bool toItsEnd = false;  // not cut short by a Cancel or a pass that stopped taking messages
    bool passedOver = false;  // a message too large to keep was left out
    // Cancel is honoured between any two messages of the file, and while a message too large to keep is
    // passed over.
    while (!cancelRequested()) {
        const qint64 at = reader.position();
        const MboxNext next = nextMboxMessage(reader, mboxMessageText);
        if (next == MboxNext::End) {
            toItsEnd = true;
            break;
        }
        if (next == MboxNext::PassingOver) continue;
        if (next == MboxNext::TooLarge) {
            passedOver = true;
            batch.storeLogLines << QStringLiteral("Message of more than %1 MB skipped: byte %2 of %3")
                                       .arg(MboxReader::kMaxPieceSize >> 20)
                                       .arg(at)
                                       .arg(path);
            continue;
        }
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
    // A file with a message left out for its size is not all in the archive: it stays.
    if (importFile >= 0) {
        const bool unchanged = opened && identityOfOpen(reader.handle()) == opened;
        importLedger.noteYield(importFile, messages, toItsEnd && !passedOver && !reader.readFailed(),
                               unchanged ? opened : std::nullopt);
    }
}

void ArchiveWorker::unreadMboxFile(const QString& error)
{
    // Told in its place among the file's messages, by the thread that writes the store log.
    SourceJob job{currentSource, settings.mboxMode != 0, true, {}, {}, splitMailbox, currentImportFile, error, {}};
    handOver(std::move(job), 0);
}
