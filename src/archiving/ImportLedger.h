#pragma once
// The files directly inside the import folder that a pass read, and what became of their mail. Once the pass's
// last commit has succeeded, a file is deleted only when every message it held, at least one, is in the archive
// and it is still the file that was read. The walk and the storing thread both write to it (a lock guards it);
// the archive worker owns it.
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
};

// The identity of the file a path leads to (links followed); none when there is no such file.
std::optional<FileIdentity> identityOf(const QString& path);

class ImportLedger {
public:
    struct Kept {
        QString path;
        QString why;
    };

    // The walk is about to read a file: answers its number for the notes below.
    int noteRead(const QString& path, const FileIdentity& identity);
    // The file has been read: how many messages it yielded, and whether it was read to its end.
    void noteYield(int file, int messages, bool whole);
    // One of its messages is in the archive: stored, or a stored raw source gives back its bytes.
    void noteArchived(int file);
    // One of its messages was taken for a duplicate of a stored one whose raw source is not its bytes.
    void noteLookAlike(int file);

    // Deletes the files whose every message is in the archive; answers the others, each with why it stays.
    // stopRequested is asked before each file: once it answers true the files not reached stay, unnamed, for
    // the next run to read again.
    std::vector<Kept> deleteArchivedFiles(const std::function<bool()>& stopRequested = {});

private:
    struct File {
        QString path;
        FileIdentity identity;
        int messages = -1;  // not read as mail until noteYield
        bool whole = false;
        int archived = 0;
        int lookAlikes = 0;
    };
    // Why the file stays; empty when it may go.
    static QString whyKept(const File& file);

    std::mutex lock_;
    std::vector<File> files_;
};
