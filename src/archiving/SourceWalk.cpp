#include "archiving/SourceWalk.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "archiving/MailFileKind.h"
#include "archiving/MessageParsing.h"
#include "shell/VelloranController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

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
    return withHomeExpanded(path, rules.homePath);
}

QString withHomeExpanded(const QString& path, const QString& homePath)
{
    return path.startsWith(QLatin1Char('~')) ? homePath + path.mid(1) : path;
}

QString importFolderFrom(const QString& typed, const QString& homePath)
{
    return typed.isEmpty() ? typed : QDir::cleanPath(withHomeExpanded(typed, homePath));
}

namespace {

// A name as the store log shows it: its UTF-8 as text, every byte that is not valid UTF-8 as "\xE9".
QString shownName(const QByteArray& name)
{
    QString shown;
    qsizetype i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const qsizetype n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        const QByteArray sequence = n > 0 ? name.mid(i, n) : QByteArray();
        const QString decoded = QString::fromUtf8(sequence);
        if (n > 0 && sequence.size() == n && decoded.toUtf8() == sequence) {
            shown += decoded;
            i += n;
        } else {
            shown += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++i;
        }
    }
    return shown;
}

// Walks a folder by the bytes of its names: a name that is not valid UTF-8 would read as another file's, or
// as none, once made text.
void walkFolder(const QByteArray& folder, const QString& shownFolder, std::vector<WalkEntry>& out)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;  // an unreadable folder yields nothing, as a missing one does
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        const QString text = QFile::decodeName(name);
        const bool unnamed = QFile::encodeName(text) != name;
        // A value of its own: the call below grows the vector, which may move every entry in it.
        const QString shownPath = shownFolder + QLatin1Char('/') + (unnamed ? shownName(name) : text);
        out.push_back({shownPath, unnamed});
        struct stat st {};
        if (!unnamed && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            walkFolder(path, shownPath, out);
    }
}

}  // namespace

std::vector<WalkEntry> filesOfSource(const QString& path)
{
    QFileInfo info(path);
    if (info.exists() && !info.isDir()) return {{path}};
    std::vector<WalkEntry> files;
    if (info.isDir()) walkFolder(QFile::encodeName(path), path, files);
    return files;
}

bool acceptPath(const QString& path, const WalkRules& rules)
{
    if (QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.'))) return false;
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
    const GuardedPaths& guarded = settings.guarded;
    for (const QString& source : std::as_const(settings.sources)) {
        const QString root = sourcePath(source, rules);
        // Only the pass that is to empty the import folder keeps account of the files directly inside it.
        const bool importFolder = settings.deleteImportFilesPending && root == settings.importFolderPath;
        // A plain file is the program's own only below a folder that may hold some; a link may lead anywhere.
        const bool lookAtEach = !QFileInfo(root).isDir() || mayHoldOwnFiles(realPath(root), guarded);
        const std::vector<WalkEntry> files = filesOfSource(root);
        for (const auto& [path, unnamed] : files) {
            if (unnamed) {
                // Nothing can open it by this name: it is named and counted, and stays where it is.
                if (!acceptPath(path, rules)) continue;
                if (cancelRequested()) return true;
                SourceJob job;
                job.currentSource = path + QStringLiteral(":::::");
                job.readError = QStringLiteral("its name is not valid UTF-8");
                if (!handOver(std::move(job), 0)) return true;
                continue;
            }
            const QFileInfo info(path);
            // Only regular files, or links to them: a named pipe or a device would block the read for ever.
            if (!info.isFile() || !acceptPath(path, rules)) continue;
            if ((lookAtEach || info.isSymLink()) && isOwnFile(realPath(path), guarded)) continue;
            if (cancelRequested()) return true;
            currentImportFile = -1;
            // Taken before the first read: a file that changes from here on is not the one whose mail was stored.
            const std::optional<FileIdentity> identity =
                importFolder && info.path() == root ? identityOf(path) : std::nullopt;
            // A Mail store holds Mail's own files; chosen mbox files and the import folder hold anything.
            const MailFileKind kind = settings.mboxMode ? mailFileKindOf(path) : MailFileKind::Message;
            currentSource = path + QStringLiteral(":::::") + mailboxNameFromPath(path, rules.homePath, rules.mailRoot);
            mboxSplitting = 0;
            if (kind == MailFileKind::NotMail) {
                SourceJob job;
                job.currentSource = currentSource;
                job.notMail = true;
                if (!handOver(std::move(job), 0)) return true;
                continue;
            }
            if (identity) currentImportFile = importLedger.noteRead(path, *identity);
            if (kind == MailFileKind::Mbox) {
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
    std::thread walk([this] {
        pthread_setname_np(pthread_self(), "archive walk");
        walkSources();
        parsing->endInput();
    });
    while (auto parsed = parsing->takeNextUntilEnd()) {
        storeParsed(*parsed);
        // After a Cancel, or a batch that could not be committed, the walk stops handing over; what is
        // already parsed is taken and dropped.
        if (cancelled || storeFailed) parsing->stopInput();
    }
    walk.join();
    feeding = false;
    parsing.reset();
}

void ArchiveWorker::deleteArchivedImportFiles()
{
    // A cancelled or failed pass deletes nothing: the folder is read again by the next run.
    if (!settings.deleteImportFilesPending || cancelled || storeFailed || (committer && committer->failed())) return;
    const std::vector<ImportLedger::Kept> kept = importLedger.deleteArchivedFiles([this] { return cancelRequested(); });
    for (const ImportLedger::Kept& k : kept)
        storeLog(QStringLiteral("Kept in the import folder: %1 (%2)").arg(k.path, k.why));
    counters.keptFiles += int(kept.size());
    importFilesDeleted = true;
}
