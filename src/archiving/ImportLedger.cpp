#include "archiving/ImportLedger.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

FileIdentity identityFrom(const struct stat& st)
{
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec); };
    return FileIdentity{st.st_dev, st.st_ino, qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Renames without ever replacing a file at the new name. Answers 0, or the error.
int renameKeepingAny(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot promise it: the name is checked first, which only a program racing for this
    // very name could defeat.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Whether the file is locked by fcntl (a process's or an open file's lock) or flock. Only asked, never taken:
// a lock of ours, however short, could make a mail program give up its write.
bool isLocked(int descriptor, const struct stat& st)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;  // conflicts with any lock, shared or not
    probe.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
    // flock locks are told of by /proc/locks alone, by device and inode: "1: FLOCK ADVISORY WRITE 1234
    // fe:00:5678 0 EOF". It lists the locks of every process, whoever's it is, fcntl locks too (where the kernel
    // cannot be asked for open-file locks).
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QByteArray wanted = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(quint64(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const bool lock = fields.contains("FLOCK") || fields.contains("POSIX") || fields.contains("OFDLCK");
        if (lock && fields.contains(wanted)) return true;
    }
    return false;
}

// Whether the descriptor that an fdinfo file tells of is open for writing ("flags:\t0100001": the access mode is
// in the lowest bits, in octal).
bool openForWriting(const QByteArray& fdinfo)
{
    QFile info(QFile::decodeName(fdinfo));
    if (!info.open(QIODevice::ReadOnly)) return false;  // closed since
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("flags:")) continue;
        bool ok = false;
        const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
        return ok && (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// As otherWriterOf, with the lock file to look for named apart: a file moved to a private name keeps the
// lock file of its own name.
QString otherWriterOf(const QString& path, const QString& lockFile, OpenForWriting& openFiles)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(lockFile).constData(), &st) == 0)
        return QStringLiteral("another program has locked it with %1 beside it").arg(QFileInfo(lockFile).fileName());
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return {};  // the read says why it cannot be had
    const bool found = ::fstat(descriptor, &st) == 0;
    const bool locked = found && isLocked(descriptor, st);
    ::close(descriptor);
    if (locked) return QStringLiteral("another program has locked it");
    if (found && openFiles.elsewhere(quint64(st.st_dev), quint64(st.st_ino)))
        return QStringLiteral("another program holds it open for writing");
    return {};
}

}  // namespace

QString otherWriterOf(const QString& path, OpenForWriting& openFiles)
{
    return otherWriterOf(path, path + QStringLiteral(".lock"), openFiles);
}

QString otherWriterOf(const QString& path)
{
    OpenForWriting openFiles;
    return otherWriterOf(path, openFiles);
}

// /proc shows the descriptors of every process to root, and otherwise those of the user's own processes only: a
// program of another user that writes into the user's import folder is not seen here, though its locks are.
void OpenForWriting::scan()
{
    descriptors_.clear();
    age_.start();
    DIR* processes = ::opendir("/proc");
    if (!processes) return;
    const pid_t self = ::getpid();
    while (const dirent* process = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (*end != 0 || pid <= 0 || pid == self) continue;
        const QByteArray folder = "/proc/" + QByteArray::number(qlonglong(pid));
        const int fds = ::open((folder + "/fd").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0) continue;  // gone, or another user's
        DIR* descriptors = ::fdopendir(fds);
        if (!descriptors) {
            ::close(fds);
            continue;
        }
        while (const dirent* d = ::readdir(descriptors)) {
            struct stat target {};
            if (d->d_name[0] == '.' || ::fstatat(fds, d->d_name, &target, 0) != 0) continue;
            if (!S_ISREG(target.st_mode)) continue;
            descriptors_[{quint64(target.st_dev), quint64(target.st_ino)}] << folder + "/fdinfo/" + d->d_name;
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
}

bool OpenForWriting::elsewhere(quint64 device, quint64 inode)
{
    if (!age_.isValid() || age_.elapsed() > 250) scan();
    const auto it = descriptors_.constFind({device, inode});
    if (it == descriptors_.cend()) return false;
    for (const QByteArray& fdinfo : *it)
        if (openForWriting(fdinfo)) return true;
    return false;
}

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return identityFrom(st);
}

std::optional<FileIdentity> identityOfOpen(int descriptor)
{
    struct stat st {};
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return std::nullopt;
    return identityFrom(st);
}

int ImportLedger::noteRead(const QString& path, const FileIdentity& identity, bool insideSubfolder)
{
    std::lock_guard<std::mutex> hold(lock_);
    File file;
    file.path = path;
    file.identity = identity;
    file.insideSubfolder = insideSubfolder;
    files_.push_back(std::move(file));
    return int(files_.size()) - 1;
}

void ImportLedger::noteYield(int file, int messages, bool whole, const std::optional<FileIdentity>& readIdentity)
{
    std::lock_guard<std::mutex> hold(lock_);
    File& f = files_.at(size_t(file));
    f.messages = messages;
    f.whole = whole;
    f.readIdentity = readIdentity;
}

void ImportLedger::noteArchived(int file)
{
    std::lock_guard<std::mutex> hold(lock_);
    files_.at(size_t(file)).archived += 1;
}

void ImportLedger::noteLookAlike(int file)
{
    std::lock_guard<std::mutex> hold(lock_);
    files_.at(size_t(file)).lookAlikes += 1;
}

void ImportLedger::noteKeep(int file, const QString& why)
{
    std::lock_guard<std::mutex> hold(lock_);
    QString& keep = files_.at(size_t(file)).keep;
    if (keep.isEmpty()) keep = why;
}

QString ImportLedger::whyKept(const File& file)
{
    if (file.insideSubfolder) return QStringLiteral("it is in a folder inside the import folder");
    if (!file.keep.isEmpty()) return file.keep;
    if (file.messages < 0) return QStringLiteral("it was not read as mail");
    if (!file.whole) return QStringLiteral("it could not be read to its end");
    if (file.messages == 0) return QStringLiteral("it holds no message");
    if (file.lookAlikes > 0)
        return QStringLiteral("%1 of its %2 messages %3 taken for a duplicate of a stored message whose raw source "
                              "differs")
            .arg(file.lookAlikes)
            .arg(file.messages)
            .arg(file.lookAlikes == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    if (file.archived < file.messages)
        return QStringLiteral("%1 of its %2 messages are not in the archive")
            .arg(file.messages - file.archived)
            .arg(file.messages);
    // What was read is not what the walk found there: another file took its name in between.
    if (!file.readIdentity) return QStringLiteral("it changed while it was read");
    if (*file.readIdentity != file.identity) return QStringLiteral("it changed before it was read");
    return {};
}

QString ImportLedger::deleteIfUnchanged(const File& file, OpenForWriting& openFiles)
{
    const QString changed = QStringLiteral("it changed after it was read");
    if (identityOf(file.path) != file.readIdentity) return changed;
    if (const QString writer = otherWriterOf(file.path, openFiles); !writer.isEmpty()) return writer;
    // Moved first, then checked, then deleted: a file that a program saves under the name meanwhile is never the
    // one deleted.
    const QByteArray from = QFile::encodeName(file.path);
    const QByteArray folder = QFile::encodeName(QFileInfo(file.path).path()) + '/';
    static std::atomic<int> serial{0};
    QByteArray moved;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        moved = folder + "velloran-deleting-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(serial++);
        error = renameKeepingAny(from, moved);
    }
    if (error != 0) return QStringLiteral("it could not be deleted: %1").arg(errorText(error));
    if (afterMove) afterMove(file.path, QFile::decodeName(moved));

    // Checked once more under the private name, which no program opens anew: one that had the file open for
    // writing, or locked it, in the meantime still shows.
    const std::optional<FileIdentity> now = identityOf(QFile::decodeName(moved));
    QString why = changed;
    const QString writer = otherWriterOf(QFile::decodeName(moved), file.path + QStringLiteral(".lock"), openFiles);
    if (!writer.isEmpty()) {
        why = writer;
    } else if (now && now->sameContent(*file.readIdentity)) {
        if (::unlink(moved.constData()) == 0) return {};
        why = QStringLiteral("it could not be deleted: %1").arg(errorText(errno));
    }
    // Back under its name; should another file have taken that name meanwhile, under a name of its own beside it.
    if (renameKeepingAny(moved, from) == 0) return why;
    for (int n = 1; n < 100; ++n) {
        const QByteArray kept = from + ".kept" + (n > 1 ? QByteArray::number(n) : QByteArray());
        if (renameKeepingAny(moved, kept) == 0)
            return QStringLiteral("%1; another file took its name, so it is kept as %2").arg(why, QFile::decodeName(kept));
    }
    return QStringLiteral("%1; it is kept as %2").arg(why, QFile::decodeName(moved));
}

std::vector<ImportLedger::Kept> ImportLedger::deleteArchivedFiles(const std::function<bool()>& stopRequested)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Kept> kept;
    OpenForWriting openFiles;
    for (const File& file : files_) {
        if (stopRequested && stopRequested()) break;
        QString why = whyKept(file);
        if (why.isEmpty()) why = deleteIfUnchanged(file, openFiles);
        if (!why.isEmpty()) kept.push_back({file.path, why});
    }
    files_.clear();
    return kept;
}
