#include "archiving/MboxSplitter.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/MailFraming.h"
#include "archiving/MessageParsing.h"

MboxNext nextMboxMessage(MboxReader& reader, QByteArray& message)
{
    for (;;) {
        const bool passingOver = reader.droppingPiece();
        const MboxReader::Piece piece = reader.readUntil("From ", MboxReader::Match::AtLineStart);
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
    if (currentSource.contains(QLatin1String("/Attachments/"))) return;
    const QString path = currentSource.left(currentSource.indexOf(QLatin1String(":::::")));
    if (path.endsWith(QLatin1String(".plist")) || path.endsWith(QLatin1String(".zip")) ||
        path.endsWith(QLatin1String(".pdf")))
        return;
    // Every message of the file gets the file's path as its mailbox.
    splitMailbox = path;
    const int importFile = currentImportFile;

    MboxReader reader;
    if (!reader.setSourceFile(path)) {
        unreadMboxFile(reader.errorString());
        if (importFile >= 0) importLedger.noteYield(importFile, 0, false);
        return;
    }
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
    if (importFile >= 0)
        importLedger.noteYield(importFile, messages, toItsEnd && !passedOver && !reader.readFailed());
}

void ArchiveWorker::unreadMboxFile(const QString& error)
{
    // Told in its place among the file's messages, by the thread that writes the store log.
    SourceJob job{currentSource, settings.mboxMode != 0, true, {}, {}, splitMailbox, currentImportFile, error, {}};
    handOver(std::move(job), 0);
}
