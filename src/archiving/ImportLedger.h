#pragma once
// The files inside the import folder that a pass read, and what became of their mail. Once the pass's last commit
// has succeeded, a file directly inside the folder is deleted only when every message it held, at least one, is in
// the archive and it is still the file that was read; a file in a folder inside it is never deleted, and is named.
// The walk and the storing thread both write to it (a lock guards it); the archive worker owns it.
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// What tells a file from one that changed or took its place: the change time also moves when the file is
// rewritten in place and its modification time put back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
    // The same file with the same content; its change time may differ, as a rename moves it.
    bool sameContent(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
};

// The identity of the file a path leads to (links followed); none when there is no such file.
std::optional<FileIdentity> identityOf(const QString& path);
// The identity of an open file; none for a descriptor that is not open.
std::optional<FileIdentity> identityOfOpen(int descriptor);

// Why another program may still be writing the file at a path: a lock file beside it (the path with ".lock"
// added, as mail programs take one), an fcntl or flock lock on it, or a descriptor of another process open for
// writing on it. Empty when nothing says so. A file being written is neither read nor deleted: a later run takes
// it whole.
QString otherWriterOf(const QString& path);

// Which files other processes hold open for writing, read from /proc for many files at once: a walk or a delete
// step of thousands of files reads every process's descriptors a few times a second at most, not once per file.
// A scan older than a quarter of a second is made anew before it answers.
class OpenForWriting {
public:
    bool elsewhere(quint64 device, quint64 inode);

private:
    void scan();
    QElapsedTimer age_;
    // (device, inode) → the fdinfo files of the descriptors that lead to it
    QHash<QPair<quint64, quint64>, QList<QByteArray>> descriptors_;
};
// As above, with the descriptors read through openFiles.
QString otherWriterOf(const QString& path, OpenForWriting& openFiles);

class ImportLedger {
public:
    struct Kept {
        QString path;
        QString why;
    };

    // The walk is about to read a file: answers its number for the notes below. `identity` is the one the walk
    // found at the path; a file in a folder inside the import folder is noted as one that stays.
    int noteRead(const QString& path, const FileIdentity& identity, bool insideSubfolder = false);
    // The file has been read: how many messages it yielded, whether it was read to its end, and the identity
    // of the file that was read (none when it changed while it was read).
    void noteYield(int file, int messages, bool whole, const std::optional<FileIdentity>& readIdentity);
    // One of its messages is in the archive: stored, or a stored raw source gives back its bytes.
    void noteArchived(int file);
    // One of its messages was taken for a duplicate of a stored one whose raw source is not its bytes.
    void noteLookAlike(int file);
    // Something read in the file makes its deletion unsafe: it stays, and this says why (the first reason told).
    void noteKeep(int file, const QString& why);

    // Deletes the files whose every message is in the archive; answers the others, each with why it stays.
    // stopRequested is asked before each file: once it answers true the files not reached stay, unnamed, for
    // the next run to read again.
    std::vector<Kept> deleteArchivedFiles(const std::function<bool()>& stopRequested = {});

    // Called with the file's path and its private name once it has been moved there, before it is checked: lets
    // a test act as another program would in that moment.
    std::function<void(const QString& path, const QString& moved)> afterMove;

private:
    struct File {
        QString path;
        FileIdentity identity;
        bool insideSubfolder = false;
        int messages = -1;  // not read as mail until noteYield
        bool whole = false;
        std::optional<FileIdentity> readIdentity;
        int archived = 0;
        int lookAlikes = 0;
        QString keep;
    };
    // Why the file stays; empty when it may go.
    static QString whyKept(const File& file);
    // Moves the file to a private name in its folder, deletes it there when it is still the file that was read
    // and no other program is at work on it, and otherwise moves it back. Answers why it stays; empty when it is
    // gone.
    QString deleteIfUnchanged(const File& file, OpenForWriting& openFiles);

    std::mutex lock_;
    std::vector<File> files_;
};
