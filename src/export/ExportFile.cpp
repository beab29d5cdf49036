#include "export/ExportFile.h"

#include <sys/stat.h>

bool ExportFile::open(const QString& path)
{
    file_.setFileName(path);
    failed_ = !file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return !failed_;
}

bool ExportFile::write(QByteArrayView bytes)
{
    if (failed_) return false;
    if (file_.write(bytes.data(), bytes.size()) != bytes.size()) failed_ = true;
    return !failed_;
}

bool ExportFile::close()
{
    if (!file_.isOpen()) return !failed_;
    if (!failed_ && !file_.flush()) failed_ = true;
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
