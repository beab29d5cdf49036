#include "archiving/MboxReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

MboxReader::MboxReader(qsizetype blockSize, qsizetype maxPieceSize)
    : blockSize_(std::max<qsizetype>(blockSize, 16)), maxPieceSize_(std::max(maxPieceSize, blockSize_ * 2))
{
}

bool MboxReader::setSourceFile(const QString& path)
{
    file_.close();
    file_.setFileName(path);
    const bool opened = file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    reset();
    return opened;
}

void MboxReader::reset()
{
    if (file_.isOpen()) file_.seek(0);
    begin_ = end_ = 0;
    lastTaken_ = 0;
    lastPiece_ = -1;
    eof_ = !file_.isOpen();
    readFailed_ = false;
    dropping_ = false;
    droppedPart_ = 0;
}

qint64 MboxReader::position() const
{
    return file_.isOpen() ? file_.pos() - (end_ - begin_) : 0;
}

QByteArray MboxReader::bytesAt(qint64 offset, qsizetype length) const
{
    if (!file_.isOpen() || offset < 0 || length <= 0) return {};
    QByteArray bytes(length, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < length) {
        const ssize_t n = ::pread(file_.handle(), bytes.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

bool MboxReader::atEnd()
{
    return begin_ == end_ && !fill();
}

// Makes room for one more block after the unread bytes and reads it. The buffer grows only while a single
// piece is longer than what it holds, never beyond the bound, and shrinks back once such a piece has been
// handed out or let go.
bool MboxReader::fill()
{
    if (eof_) return false;
    const qsizetype pending = end_ - begin_;
    if (capacity_ - end_ < blockSize_) {
        lastPiece_ = -1;  // the bytes before begin_ go
        const qsizetype needed = pending + blockSize_;
        qsizetype capacity = capacity_;
        if (capacity < needed)
            capacity = std::max({std::min(capacity_ * 2, maxPieceSize_), needed, blockSize_ * 2});
        else if (capacity > blockSize_ * 4 && needed <= blockSize_ * 2)
            capacity = blockSize_ * 2;
        if (capacity != capacity_) {
            std::unique_ptr<char[]> grown(new char[size_t(capacity)]);
            if (pending) std::memcpy(grown.get(), buffer_.get() + begin_, size_t(pending));
            buffer_ = std::move(grown);
            capacity_ = capacity;
        } else if (pending) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, size_t(pending));
        }
        begin_ = 0;
        end_ = pending;
    }
    const qint64 n = file_.read(buffer_.get() + end_, blockSize_);
    if (n <= 0) {
        // A failed read ends the file here; the caller sees the text read so far as its last piece.
        readFailed_ = n < 0;
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

// Whether [from, to) holds a "\r" that is not followed by "\n" (or whose follower is not read yet).
bool MboxReader::hasLoneCarriageReturn(qsizetype from, qsizetype to) const
{
    const char* base = buffer_.get();
    while (from < to) {
        const void* cr = std::memchr(base + from, '\r', size_t(to - from));
        if (!cr) return false;
        const qsizetype at = static_cast<const char*>(cr) - base;
        if (at + 1 >= end_ || base[at + 1] != '\n') return true;
        from = at + 2;
    }
    return false;
}

// The position of the first delimiter at or after `from` that counts, -1 when none; `start` is where the
// delimiter begins, with its line end for Match::AtLineStart.
qsizetype MboxReader::findDelimiter(qsizetype from, QByteArrayView delimiter, Match match, qsizetype* start) const
{
    const char* base = buffer_.get();
    const qsizetype d = delimiter.size();
    qsizetype pos = from;
    if (match == Match::AtLineStart && d < 64) {
        // Where every "\r" before it starts a "\r\n", the first "\n" followed by the delimiter is the next
        // line start: one search, without stopping at each occurrence of the delimiter inside a line.
        const bool afterLineEnd = lastTaken_ == '\n' || lastTaken_ == '\r';
        if (pos == begin_ && afterLineEnd && end_ - pos >= d &&
            std::memcmp(base + pos, delimiter.data(), size_t(d)) == 0) {
            *start = pos;
            return pos;
        }
        char needle[64];
        needle[0] = '\n';
        std::memcpy(needle + 1, delimiter.data(), size_t(d));
        const qsizetype searchFrom = std::max(begin_, pos - 1);
        const void* found = memmem(base + searchFrom, size_t(end_ - searchFrom), needle, size_t(d + 1));
        const qsizetype hit = found ? static_cast<const char*>(found) - base + 1 : end_;
        if (!hasLoneCarriageReturn(std::max(begin_, pos - 2), hit)) {
            if (!found) return -1;
            *start = hit - 1;
            if (*start > begin_ && base[*start - 1] == '\r') --*start;
            return hit;
        }
    }
    while (pos + d <= end_) {
        const void* found = memmem(base + pos, size_t(end_ - pos), delimiter.data(), size_t(d));
        if (!found) return -1;
        const qsizetype hit = static_cast<const char*>(found) - base;
        if (match == Match::Anywhere) {
            *start = hit;
            return hit;
        }
        if (hit > begin_) {
            const char before = base[hit - 1];
            if (before == '\n' || before == '\r') {
                qsizetype s = hit - 1;
                if (before == '\n' && s > begin_ && base[s - 1] == '\r') --s;
                *start = s;
                return hit;
            }
        } else if (lastTaken_ == '\n' || lastTaken_ == '\r') {
            *start = hit;  // its line end went out with the previous piece
            return hit;
        }
        pos = hit + 1;
    }
    return -1;
}

// Whether the line that starts at `at`, with the line after it, passes the test; nothing while the end of
// either is not read yet.
std::optional<bool> MboxReader::lineCounts(qsizetype at, LineTest lineTest) const
{
    const char* base = buffer_.get();
    const auto lineEnd = [&](qsizetype from) {
        const qsizetype limit = std::min(end_, from + kMaxTestedLine + 1);
        qsizetype end = from;
        while (end < limit && base[end] != '\n' && base[end] != '\r') ++end;
        return end;
    };
    const qsizetype end = lineEnd(at);
    if (end - at > kMaxTestedLine) return false;
    if (end == end_ && !eof_) return std::nullopt;
    qsizetype next = end;
    if (next < end_ && base[next] == '\r') ++next;
    if (next == end_ && !eof_) return std::nullopt;  // a "\n" may follow the "\r"
    if (next < end_ && base[next] == '\n' && (next == end || base[next - 1] == '\r')) ++next;
    const qsizetype nextEnd = lineEnd(next);
    if (nextEnd == end_ && !eof_ && nextEnd - next <= kMaxTestedLine) return std::nullopt;
    return lineTest(QByteArrayView(base + at, end - at),
                    QByteArrayView(base + next, std::min(nextEnd - next, kMaxTestedLine)));
}

// Whether the line end that starts at `start` ends an empty line: one right after another line end, or the
// file's first byte. Every piece ends with its delimiter, so the bytes before begin_ never end with a line end.
bool MboxReader::emptyLineBefore(qsizetype start) const
{
    if (start == begin_) return position() == 0;
    return buffer_[start - 1] == '\n' || buffer_[start - 1] == '\r';
}

// The first count unread bytes go, as part of a piece too long to hold.
void MboxReader::letGo(qsizetype count)
{
    if (count <= 0) return;
    lastPiece_ = -1;
    lastTaken_ = buffer_[begin_ + count - 1];
    begin_ += count;
    droppedPart_ += count;
}

MboxReader::Piece MboxReader::droppedPart(bool more)
{
    Piece part{{}, 0, droppedPart_, more};
    droppedPart_ = 0;
    dropping_ = more;
    return part;
}

MboxReader::Piece MboxReader::readUntil(QByteArrayView delimiter, Match match, LineTest lineTest)
{
    if (begin_ == end_ && !fill()) return dropping_ ? droppedPart(false) : Piece{};
    if (match == Match::Anywhere) lineTest = nullptr;
    const bool afterEmptyLine = match == Match::AfterEmptyLine;
    if (afterEmptyLine) match = Match::AtLineStart;
    qsizetype searchFrom = begin_;
    for (;;) {
        qsizetype start = 0;
        qsizetype hit = delimiter.isEmpty() ? -1 : findDelimiter(searchFrom, delimiter, match, &start);
        qsizetype pending = -1;  // where a delimiter starts whose line is not all read yet
        while (hit >= 0 && (lineTest || afterEmptyLine)) {
            if (afterEmptyLine && (start == hit || !emptyLineBefore(start))) {
                hit = findDelimiter(hit + 1, delimiter, match, &start);
                continue;
            }
            if (!lineTest) break;
            const std::optional<bool> counts = lineCounts(hit, lineTest);
            if (!counts) {
                pending = start;
                hit = -1;
            } else if (!*counts) {
                hit = findDelimiter(hit + 1, delimiter, match, &start);
                continue;
            }
            break;
        }
        if (hit >= 0) {
            const qsizetype pieceEnd = hit + delimiter.size();
            if (dropping_) {
                letGo(pieceEnd - begin_);
                return droppedPart(false);
            }
            Piece piece{QByteArrayView(buffer_.get() + begin_, pieceEnd - begin_), pieceEnd - start};
            answered(pieceEnd);
            return piece;
        }
        // A delimiter may be cut by the end of the block, or its line: its possible start is kept and looked at
        // again after the next read.
        // A line-start delimiter also keeps its line end and the byte before it, which tell where it counts.
        const qsizetype lookBack = match == Match::Anywhere ? 0 : 3;
        const qsizetype keep = std::clamp<qsizetype>(pending >= 0 ? end_ - pending + 1 : delimiter.size() - 1 + lookBack,
                                                     0, end_ - begin_);
        // A piece whose end does not come within the bound is no message: it is let go as it is read, and
        // answered in parts of about the bound each.
        if (end_ - begin_ + blockSize_ > maxPieceSize_) dropping_ = true;
        if (dropping_) {
            letGo(end_ - begin_ - keep);
            if (droppedPart_ >= maxPieceSize_) return droppedPart(true);
        }
        const qsizetype resume = end_ - begin_ - keep;
        // At the end of the file a line that waited for its end is whole: it is looked at once more.
        if (!fill() && pending < 0) break;
        searchFrom = begin_ + resume;
    }
    if (dropping_) {
        letGo(end_ - begin_);
        return droppedPart(false);
    }
    Piece rest{QByteArrayView(buffer_.get() + begin_, end_ - begin_), 0};
    answered(end_);
    return rest;
}

void MboxReader::answered(qsizetype pieceEnd)
{
    lastPiece_ = begin_;
    beforeLastPiece_ = lastTaken_;
    if (pieceEnd > begin_) lastTaken_ = buffer_[pieceEnd - 1];
    begin_ = pieceEnd;
}

void MboxReader::putBack()
{
    if (lastPiece_ < 0) return;
    begin_ = lastPiece_;
    lastTaken_ = beforeLastPiece_;
    lastPiece_ = -1;
}

QByteArrayView MboxReader::peek(qsizetype length)
{
    length = std::min(length, maxPieceSize_);
    while (end_ - begin_ < length && fill()) {
    }
    return QByteArrayView(buffer_.get() + begin_, std::min(length, end_ - begin_));
}

MboxReader::Piece MboxReader::take(qsizetype length)
{
    length = std::clamp<qsizetype>(length, 0, end_ - begin_);
    Piece piece{QByteArrayView(buffer_.get() + begin_, length), 0};
    answered(begin_ + length);
    return piece;
}
