/*
 * Writes an export through one in-memory buffer of up to 1 MiB into a file opened unbuffered, and
 * keeps the first failure in failed_ so that later writes stop and close reports it. Calls go
 * open, then write any number of times, then close; isSameFile compares two paths by device and
 * inode.
 */
#include "export/ExportFile.h"

#include <sys/stat.h>

namespace {

constexpr qsizetype bufferSize = qsizetype(1) << 20;

}  // namespace

bool ExportFile::open(const QString& path)
{
    file_.setFileName(path);
    failed_ = !file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    buffer_.clear();
    buffer_.reserve(bufferSize);
    return !failed_;
}

bool ExportFile::flush()
{
    if (!failed_ && !buffer_.isEmpty() && file_.write(buffer_) != buffer_.size()) failed_ = true;
    buffer_.resize(0);
    return !failed_;
}

bool ExportFile::write(QByteArrayView bytes)
{
    if (failed_) return false;
    // The buffer is flushed before it would grow past bufferSize; a piece of bufferSize or more
    // then skips the buffer, so a 2 MiB piece goes to the file in one write while a 10-byte piece
    // is only appended.
    if (buffer_.size() + bytes.size() > bufferSize && !flush()) return false;
    if (bytes.size() >= bufferSize) {
        if (file_.write(bytes.data(), bytes.size()) != bytes.size()) failed_ = true;
        return !failed_;
    }
    buffer_.append(bytes.data(), bytes.size());
    return true;
}

bool ExportFile::close()
{
    if (!file_.isOpen()) return !failed_;
    flush();
    file_.close();
    if (file_.error() != QFileDevice::NoError) failed_ = true;
    return !failed_;
}

bool isSameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (a.isEmpty() || b.isEmpty()) return false;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
