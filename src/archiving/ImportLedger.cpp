#include "archiving/ImportLedger.h"

#include <QFile>

#include <sys/stat.h>

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec); };
    return FileIdentity{st.st_dev, st.st_ino, qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

int ImportLedger::noteRead(const QString& path, const FileIdentity& identity)
{
    std::lock_guard<std::mutex> hold(lock_);
    files_.push_back(File{path, identity});
    return int(files_.size()) - 1;
}

void ImportLedger::noteYield(int file, int messages, bool whole)
{
    std::lock_guard<std::mutex> hold(lock_);
    files_.at(size_t(file)).messages = messages;
    files_.at(size_t(file)).whole = whole;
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

QString ImportLedger::whyKept(const File& file)
{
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
    return {};
}

std::vector<ImportLedger::Kept> ImportLedger::deleteArchivedFiles(const std::function<bool()>& stopRequested)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Kept> kept;
    for (const File& file : files_) {
        if (stopRequested && stopRequested()) break;
        QString why = whyKept(file);
        if (why.isEmpty() && identityOf(file.path) != file.identity)
            why = QStringLiteral("it changed after it was read");
        QFile f(file.path);
        if (why.isEmpty() && !f.remove()) why = QStringLiteral("it could not be deleted: %1").arg(f.errorString());
        if (!why.isEmpty()) kept.push_back({file.path, why});
    }
    files_.clear();
    return kept;
}
