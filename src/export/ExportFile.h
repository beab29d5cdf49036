#pragma once
// The file an export writes: created empty (an existing file is replaced), then written piece by piece
// through a buffer of its own. Any failed write is remembered, so that the export can tell the user
// instead of reporting success.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

class ExportFile {
public:
    // False when the file cannot be created or opened for writing.
    bool open(const QString& path);
    // False once any write has failed; later writes are not tried.
    bool write(QByteArrayView bytes);
    // Flushes and closes; false when anything failed, now or before.
    bool close();
    bool failed() const { return failed_; }

private:
    bool flush();

    QFile file_;
    QByteArray buffer_;
    bool failed_ = false;
};

// Whether two paths name one file (the same device and inode), whatever their text; false when either
// does not exist.
bool isSameFile(const QString& a, const QString& b);
