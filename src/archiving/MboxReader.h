#pragma once
// Reads a file forward in large blocks and hands it out piece by piece, each piece ending at a delimiter.
// It holds only the unread rest of the current block and the piece being answered, never the whole file.
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <memory>

class MboxReader {
public:
    enum class Match {
        Anywhere,     // the delimiter counts wherever it occurs
        AtLineStart,  // it counts only right after a line end ("\n", "\r\n" or a lone "\r")
    };

    // A piece answered by readUntil. `text` points into the reader's buffer and stays valid until the next
    // call of atEnd, readUntil, reset or setSourceFile; `delimiterLength` is how many bytes at its end are
    // the delimiter (with the line end before it for Match::AtLineStart), 0 for the rest of the file.
    struct Piece {
        QByteArrayView text;
        qsizetype delimiterLength = 0;
    };

    explicit MboxReader(qsizetype blockSize = qsizetype(1) << 20);

    // Later reads come from this file, from its start. False when it cannot be opened.
    bool setSourceFile(const QString& path);
    // True when nothing is left to read: at once for an empty or unreadable file.
    bool atEnd();
    // The text from the current position up to and including the next delimiter, or the rest of the file
    // when none follows; an empty piece at the end. The position moves past the answered text.
    Piece readUntil(QByteArrayView delimiter, Match match = Match::Anywhere);
    // The next read starts again at the beginning of the file.
    void reset();
    // A read failed after the file was opened; the reader then behaves as if the file ended there.
    bool readFailed() const { return readFailed_; }
    // Why the file could not be opened or read.
    QString errorString() const { return file_.errorString(); }
    // Bytes held for reading: two blocks, more only while one piece is longer than that.
    qsizetype bufferCapacity() const { return capacity_; }

private:
    bool fill();
    bool hasLoneCarriageReturn(qsizetype from, qsizetype to) const;
    qsizetype findDelimiter(qsizetype from, QByteArrayView delimiter, Match match, qsizetype* start) const;

    qsizetype blockSize_;
    QFile file_;
    std::unique_ptr<char[]> buffer_;
    qsizetype capacity_ = 0;
    qsizetype begin_ = 0;  // first unread byte
    qsizetype end_ = 0;    // one past the last byte read from the file
    char lastTaken_ = 0;   // the byte just before begin_, 0 at the start of the file
    bool eof_ = true;
    bool readFailed_ = false;
};
