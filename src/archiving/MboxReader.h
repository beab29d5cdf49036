#pragma once
// Reads a file forward in large blocks and hands it out piece by piece, each piece ending at a delimiter.
// It holds only the unread rest of the current block and the piece being answered, never the whole file, and
// never a piece longer than its bound: such a piece is let go as it is read.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

class MboxReader {
public:
    enum class Match {
        Anywhere,     // the delimiter counts wherever it occurs
        AtLineStart,  // it counts only right after a line end ("\n", "\r\n" or a lone "\r")
        // As AtLineStart, and only when the line before it is empty, or its line end is the file's first byte
        AfterEmptyLine,
    };

    // A piece answered by readUntil. `text` points into the reader's buffer and stays valid until the next
    // call of atEnd, readUntil, reset or setSourceFile; `delimiterLength` is how many bytes at its end are
    // the delimiter (with the line end before it for Match::AtLineStart), 0 for the rest of the file.
    // A piece longer than the bound comes in parts of about the bound each, so that a caller may stop in
    // between: `text` is then empty, `dropped` is how many of its bytes this part let go (its delimiter
    // included), and `more` says that the piece goes on in the next answer.
    struct Piece {
        QByteArrayView text;
        qsizetype delimiterLength = 0;
        qint64 dropped = 0;
        bool more = false;
    };

    // Far above any real message; what is longer is no message to keep.
    static constexpr qsizetype kMaxPieceSize = qsizetype(256) << 20;

    // Whether the line that a delimiter starts (the delimiter included, its line end not), and the line after
    // it (empty at the end of the file; only its first kMaxTestedLine bytes), make it count.
    using LineTest = bool (*)(QByteArrayView line, QByteArrayView nextLine);
    // A longer line is not looked at: its delimiter does not count.
    static constexpr qsizetype kMaxTestedLine = 4096;

    explicit MboxReader(qsizetype blockSize = qsizetype(1) << 20, qsizetype maxPieceSize = kMaxPieceSize);

    // Later reads come from this file, from its start. False when it cannot be opened.
    bool setSourceFile(const QString& path);
    // True when nothing is left to read: at once for an empty or unreadable file.
    bool atEnd();
    // The text from the current position up to and including the next delimiter, or the rest of the file
    // when none follows; an empty piece at the end. The position moves past the answered text. With a line
    // test (line-start matches only), a delimiter counts only when its line passes it.
    Piece readUntil(QByteArrayView delimiter, Match match = Match::Anywhere, LineTest lineTest = nullptr);
    // The last piece that readUntil answered whole is answered again by the next read (once).
    void putBack();
    // Up to `length` bytes from the current position (fewer at the end of the file, or beyond the bound),
    // without moving; valid until the next call that reads.
    QByteArrayView peek(qsizetype length);
    // The next `length` bytes, at most what peek gave, as a piece of its own (no delimiter).
    Piece take(qsizetype length);
    // The next read starts again at the beginning of the file.
    void reset();
    // A read failed after the file was opened; the reader then behaves as if the file ended there.
    bool readFailed() const { return readFailed_; }
    // Why the file could not be opened or read.
    QString errorString() const { return file_.errorString(); }
    // Bytes held for reading: two blocks, more only while one piece is longer than that, never much more
    // than the bound.
    qsizetype bufferCapacity() const { return capacity_; }
    // The longest piece answered whole.
    qsizetype maxPieceSize() const { return maxPieceSize_; }
    // The last answer was a part of a piece longer than the bound, and more of it follows.
    bool droppingPiece() const { return dropping_; }
    // Where the next piece starts in the file.
    qint64 position() const;
    // Up to `length` bytes of the file from `offset`, wherever the reader is, without moving it; fewer at the
    // file's end or when the read fails.
    QByteArray bytesAt(qint64 offset, qsizetype length) const;
    // The open file's descriptor; -1 when none is open.
    int handle() const { return file_.handle(); }

private:
    bool fill();
    bool hasLoneCarriageReturn(qsizetype from, qsizetype to) const;
    qsizetype findDelimiter(qsizetype from, QByteArrayView delimiter, Match match, qsizetype* start) const;
    std::optional<bool> lineCounts(qsizetype at, LineTest lineTest) const;
    bool emptyLineBefore(qsizetype start) const;
    void answered(qsizetype pieceEnd);
    void letGo(qsizetype count);
    Piece droppedPart(bool more);

    qsizetype blockSize_;
    qsizetype maxPieceSize_;
    QFile file_;
    std::unique_ptr<char[]> buffer_;
    qsizetype capacity_ = 0;
    qsizetype begin_ = 0;  // first unread byte
    qsizetype end_ = 0;    // one past the last byte read from the file
    char lastTaken_ = 0;   // the byte just before begin_, 0 at the start of the file
    qsizetype lastPiece_ = -1;  // where the last whole piece began, for putBack; -1 for none
    char beforeLastPiece_ = 0;
    bool eof_ = true;
    bool readFailed_ = false;
    bool dropping_ = false;   // inside a piece longer than the bound
    qint64 droppedPart_ = 0;  // bytes of it let go since the last part was answered
};
