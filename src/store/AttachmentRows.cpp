#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

#include <QIODevice>

int collectAttachmentRow(const Row& row)
{
    VelloranController* c = sharedController;
    if (!c) return 0;
    // The second-to-last column, when there is one, says how many raw bytes the last one holds (2 or more).
    const int last = row.count - 1;
    const int byteCount = row.count >= 2 ? columnInteger(row, last - 1) : 0;
    for (int i = 0; i < row.count; ++i) {
        if (i == last && byteCount >= 2) {
            // A content shorter than its count gives only the bytes that are there.
            const int available = row.isNull(i) ? 0 : row.length(i);
            const QByteArray bytes = QByteArray::fromRawData(row.text(i), qMin(byteCount, available));
            c->attachmentList.append(QString::fromLatin1(base64Encode(bytes, 20)));
        } else {
            // NULL and undecodable columns still add one string, so that row i keeps its k slots.
            c->attachmentList.append(columnText(row, i));
        }
    }
    ++c->attachmentCount;
    return 0;
}

QByteArray base64Encode(const QByteArray& bytes, int groupsPerLine)
{
    const QByteArray plain = bytes.toBase64();
    if (groupsPerLine < 1) return plain;
    // Line feeds follow complete groups only: never the final padded group.
    const qsizetype lineLength = qsizetype(groupsPerLine) * 4;
    const qsizetype completeChars = (bytes.size() / 3) * 4;
    QByteArray out;
    out.reserve(plain.size() + completeChars / lineLength + 1);
    qsizetype pos = 0;
    for (; pos + lineLength <= completeChars; pos += lineLength) {
        out.append(plain.constData() + pos, lineLength);
        out.append('\n');
    }
    out.append(plain.constData() + pos, plain.size() - pos);
    return out;
}

namespace {

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

void decodeBase64File(QIODevice& in, QIODevice& out)
{
    // Alphabet characters only; whole groups of four are decoded as they come, the rest waits for the end.
    QByteArray pending;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(chunk.data(), chunk.size());
        if (got <= 0) break;
        for (qint64 k = 0; k < got; ++k)
            if (isBase64Char(chunk[k])) pending.append(chunk[k]);
        const qsizetype whole = pending.size() / 4 * 4;
        if (whole > 0) {
            out.write(QByteArray::fromBase64(QByteArray::fromRawData(pending.constData(), whole)));
            pending.remove(0, whole);
        }
    }
    // A partial group of two or three values gives one or two bytes; a single value gives none.
    if (pending.size() >= 2) out.write(QByteArray::fromBase64(pending));
}
