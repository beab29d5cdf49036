#include "archiving/MboxSplitter.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/MailFraming.h"

bool nextMboxMessage(MboxReader& reader, QByteArray& message)
{
    for (;;) {
        const MboxReader::Piece piece = reader.readUntil("From ", MboxReader::Match::AtLineStart);
        if (piece.text.isEmpty()) return false;
        const QByteArrayView text = piece.text.chopped(piece.delimiterLength);
        if (text.isEmpty()) continue;
        copyNormalisingLineEnds(text, message);
        return true;
    }
}

void ArchiveWorker::doMboxFile()
{
    if (currentSource.contains(QLatin1String("/Attachments/"))) return;
    const QString path = currentSource.left(currentSource.indexOf(QLatin1String(":::::")));
    if (path.endsWith(QLatin1String(".plist")) || path.endsWith(QLatin1String(".zip")) ||
        path.endsWith(QLatin1String(".pdf")))
        return;
    msg.currentMailbox = path;
    splitMailbox = path;

    MboxReader reader;
    // A file that cannot be opened is passed over without a report, like one that holds no message; a read
    // that fails later ends the file there, as its end would.
    if (!reader.setSourceFile(path)) return;
    mboxSplitting = 1;  // message parsing takes mboxMessageText and keeps this mailbox while it is set
    // Cancel is honoured between any two messages of the file.
    while (!cancelRequested() && nextMboxMessage(reader, mboxMessageText)) doOneEmail();
    mboxMessageText = QByteArray();
}
