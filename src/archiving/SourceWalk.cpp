#include "archiving/SourceWalk.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/MessageParsing.h"
#include "shell/VelloranController.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <pthread.h>
#include <thread>

namespace {
bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* n : needles)
        if (text.contains(QLatin1String(n), Qt::CaseSensitive)) return true;
    return false;
}

bool isTrash(const QString& p) { return containsAny(p, {"Trash", "Deleted"}); }
bool isJunk(const QString& p) { return containsAny(p, {"Junk", "Spam", "spam"}); }
}  // namespace

QString sourcePath(const QString& source, const WalkRules& rules)
{
    QString path;
    if (rules.mboxMode || rules.postbox) {
        path = source;
    } else if (rules.mailboxesState || rules.mailStoreVersion < 3 || rules.mailStoreVersion > 10) {
        path = QStringLiteral("~%1/%2").arg(rules.mailRoot, source);
    } else {
        path = QStringLiteral("~%1/V%2/%3").arg(rules.mailRoot).arg(rules.mailStoreVersion).arg(source);
    }
    if (path.startsWith(QLatin1Char('~'))) path = rules.homePath + path.mid(1);
    return path;
}

QStringList filesOfSource(const QString& path)
{
    QFileInfo info(path);
    if (info.exists() && !info.isDir()) return {path};
    QStringList files;
    if (!info.isDir()) return files;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    return files;
}

bool acceptPath(const QString& path, const WalkRules& rules)
{
    QFileInfo info(path);
    if (info.isDir()) return false;
    if (info.fileName().startsWith(QLatin1Char('.'))) return false;
    if (rules.mailboxesState) {
        if (!rules.trashState && isTrash(path)) return false;
        if (!rules.junkState && isJunk(path)) return false;
    }
    if (rules.mailboxesState || rules.mboxMode) return true;
    if (path.contains(QLatin1String("Mailboxes")) && !path.contains(QLatin1String("Sent"))) return false;
    if (!rules.trashState && isTrash(path)) return false;
    if (!rules.junkState && isJunk(path)) return false;
    if (containsAny(path, {"Delivered", "Drafts", "Outbox"})) return false;
    return containsAny(path, {"INBOX", "Inbox", "Sent"});
}

QString mailboxNameFromPath(const QString& path, const QString& homePath, const QString& mailRoot)
{
    QString name = path;
    int cut = name.lastIndexOf(QLatin1String(".mbox"));
    if (cut < 0) cut = name.lastIndexOf(QLatin1String(".imapmbox"));
    if (cut >= 0) name.truncate(cut);
    if (!homePath.isEmpty()) name.remove(homePath);
    if (!mailRoot.isEmpty()) name.remove(mailRoot);
    name = name.mid(1);
    if (name.startsWith(QLatin1String("IMAP-"))) name = name.mid(5);
    if (name.startsWith(QLatin1String("POP-"))) name = name.mid(4);
    return name;
}

bool ArchiveWorker::walkSources()
{
    const WalkRules& rules = settings;
    for (const QString& source : std::as_const(settings.sources)) {
        const QStringList files = filesOfSource(sourcePath(source, rules));
        for (const QString& path : files) {
            if (!acceptPath(path, rules)) continue;
            if (cancelRequested()) return true;
            currentSource = path + QStringLiteral(":::::") + mailboxNameFromPath(path, rules.homePath, rules.mailRoot);
            mboxSplitting = 0;
            if (settings.mboxMode && !currentSource.contains(QLatin1String(".eml"))) {
                mboxSplitting = 1;
                doMboxFile();
            } else {
                doOneEmail();
            }
        }
    }
    return cancelled;
}

void ArchiveWorker::getEmailPaths()
{
    // Three stages: this thread stores and does nothing else; the walk, the reading and the mbox split run on
    // a thread of their own; the parsing threads between them. Results come back in walk order.
    startParsing();
    feeding = true;
    bool stopped = false;
    std::thread walk([this, &stopped] {
        pthread_setname_np(pthread_self(), "archive walk");
        stopped = walkSources();
        parsing->endInput();
    });
    while (auto parsed = parsing->takeNextUntilEnd()) {
        storeParsed(*parsed);
        // After a Cancel the walk stops handing over; what is already parsed is taken and dropped.
        if (cancelled) parsing->stopInput();
    }
    walk.join();
    feeding = false;
    parsing.reset();
    // The import folder's files are read by the walk and the parsing threads: they are deleted only after.
    if (!stopped && !cancelled && settings.deleteImportFilesPending) deleteImportFolderEntries();
}

void ArchiveWorker::deleteImportFolderEntries()
{
    // Failures are ignored: what cannot be deleted is simply archived again, as a duplicate, next time.
    QDir folder(settings.importFolderPath);
    if (settings.importFolderPath.isEmpty() || !folder.exists()) return;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink()) QDir(e.absoluteFilePath()).removeRecursively();
        else QFile::remove(e.absoluteFilePath());
    }
    importFolderEmptied = true;
}
