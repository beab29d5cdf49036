#include "archiving/SourceWalk.h"

#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "archiving/MailFileKind.h"
#include "archiving/MailStoreDiscovery.h"
#include "archiving/MessageParsing.h"
#include "shell/VelloranController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <set>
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

QString missingSourceName(const QString& source, const WalkRules& rules)
{
    // Accounts of a Mail store are looked for in its newest version folder; without one there is no store to
    // look in, and the path the walk tried names no folder the user ever had.
    const bool storeAccount = !rules.mboxMode && !rules.postbox && !rules.mailboxesState;
    const bool versionFound = rules.mailStoreVersion >= 3 && rules.mailStoreVersion <= 10;
    if (storeAccount && !versionFound && !rules.mailRoot.endsWith(QLatin1String("/V2")))
        return QStringLiteral("no Mail store was found under %1").arg(rules.homePath + rules.mailRoot);
    return sourcePath(source, rules);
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

using FolderId = std::pair<quint64, quint64>;

FolderId folderIdOf(const struct stat& st) { return {quint64(st.st_dev), quint64(st.st_ino)}; }

// Walks folders by the bytes of their names: a name that is not valid UTF-8 would read as another file's, or as
// none, once made text.
class TreeWalk {
public:
    TreeWalk(const WalkVisit& visit, EnteredFolders* follow) : visit_(visit), follow_(follow) {}

    void walk(const QString& root)
    {
        const QByteArray bytes = QFile::encodeName(root);
        if (follow_) {
            struct stat st {};
            if (::stat(bytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
            // A link to a folder that holds the root would walk the root again, by the path given or the real one.
            noteFoldersAbove(bytes);
            if (char* real = ::realpath(bytes.constData(), nullptr)) {
                noteFoldersAbove(QByteArray(real));
                ::free(real);
            }
            if (!enterOnce(st, root)) return;
        }
        folder(bytes, root, false);
    }

private:
    void noteFoldersAbove(QByteArray path)
    {
        while (path.size() > 1) {
            const qsizetype slash = path.lastIndexOf('/');
            path.truncate(slash > 0 ? slash : 1);
            struct stat st {};
            if (::stat(path.constData(), &st) == 0) above_.insert(folderIdOf(st));
            if (slash <= 0) break;
        }
    }

    bool enterOnce(const struct stat& st, const QString& shown)
    {
        if (!follow_) return true;
        const FolderId id = folderIdOf(st);
        if (above_.count(id)) return false;
        if (follow_->asFound) {
            const auto found = follow_->asFound->paths.find(id);
            if (found == follow_->asFound->paths.end() || found->second != shown) return false;
        }
        return follow_->paths.emplace(id, shown).second;
    }

    void folder(const QByteArray& bytes, const QString& shown, bool belowLink)
    {
        DIR* dir = ::opendir(bytes.constData());
        if (!dir) {
            WalkEntry unlisted;
            unlisted.path = shown;
            unlisted.folder = true;
            unlisted.belowLink = belowLink;
            unlisted.unlisted = qt_error_string(errno);
            visit_(unlisted);
            return;
        }
        std::vector<QByteArray> names;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            const QByteArray path = bytes + '/' + name;
            const QString text = QFile::decodeName(name);
            WalkEntry e;
            e.unnamed = QFile::encodeName(text) != name;
            e.path = shown + QLatin1Char('/') + (e.unnamed ? shownName(name) : text);
            e.belowLink = belowLink;
            struct stat st {};
            bool link = false;
            if (::lstat(path.constData(), &st) == 0) {
                link = S_ISLNK(st.st_mode);
                struct stat target {};
                if (link && follow_ && ::stat(path.constData(), &target) == 0 && S_ISDIR(target.st_mode)) st = target;
                e.folder = S_ISDIR(st.st_mode);
            }
            if (visit_(e) && e.folder && !e.unnamed && enterOnce(st, e.path)) folder(path, e.path, belowLink || link);
        }
    }

    const WalkVisit& visit_;
    EnteredFolders* follow_;
    std::set<FolderId> above_;
};

}  // namespace

void walkTree(const QString& root, const WalkVisit& visit, EnteredFolders* followLinks)
{
    TreeWalk(visit, followLinks).walk(root);
}

QString unreadEntryText(const WalkEntry& entry)
{
    if (!entry.unlisted.isEmpty()) return QStringLiteral("the folder cannot be listed: %1").arg(entry.unlisted);
    return QStringLiteral("its name is not valid UTF-8");
}

std::vector<WalkEntry> filesOfSource(const QString& path, const FolderTest& enter, EnteredFolders* followLinks)
{
    QFileInfo info(path);
    std::vector<WalkEntry> files;
    if (info.exists() && !info.isDir()) {
        files.emplace_back().path = path;
        return files;
    }
    if (info.isDir())
        walkTree(
            path,
            [&](const WalkEntry& e) {
                files.push_back(e);
                return !e.folder || !enter || enter(e.path);
            },
            followLinks);
    return files;
}

QString mailboxPartOfSource(const QString& source, const WalkRules& rules)
{
    if (rules.mboxMode || rules.postbox) return {};
    QStringList parts = source.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (rules.mailboxesState) {
        static const QRegularExpression version(QStringLiteral("^V\\d+$"));
        if (!parts.isEmpty() && version.match(parts.first()).hasMatch()) parts.removeFirst();
    }
    if (!parts.isEmpty() && parts.first() != QLatin1String("Mailboxes")) parts.removeFirst();
    return parts.join(QLatin1Char('/'));
}

bool isMailboxOfItsOwn(const QString& storePath)
{
    return !storePath.isEmpty() && mailboxFolderOf(storePath) == storePath;
}

PassOver passOverReason(const QString& path, const QString& part, const WalkRules& rules)
{
    if (QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.')))
        return PassOver::Hidden;
    return passOverForFolders(part, rules);
}

PassOver passOverForFolders(const QString& part, const WalkRules& rules)
{
    if (rules.mailboxesState) {
        if (!rules.trashState && isTrash(part)) return PassOver::Trash;
        if (!rules.junkState && isJunk(part)) return PassOver::Junk;
    }
    if (rules.mailboxesState || rules.mboxMode) return PassOver::None;
    if (part.contains(QLatin1String("Mailboxes")) && !part.contains(QLatin1String("Sent"))) return PassOver::NotInboxOrSent;
    if (!rules.trashState && isTrash(part)) return PassOver::Trash;
    if (!rules.junkState && isJunk(part)) return PassOver::Junk;
    if (containsAny(part, {"Delivered", "Drafts", "Outbox"})) return PassOver::NeverArchived;
    return containsAny(part, {"INBOX", "Inbox", "Sent"}) ? PassOver::None : PassOver::NotInboxOrSent;
}

QString passOverText(PassOver why)
{
    switch (why) {
    case PassOver::Trash: return QStringLiteral("Trash and Deleted mailboxes are not chosen");
    case PassOver::Junk: return QStringLiteral("Junk and Spam mailboxes are not chosen");
    case PassOver::NeverArchived: return QStringLiteral("Drafts, Outbox and Delivered mailboxes are not archived");
    case PassOver::NotInboxOrSent: return QStringLiteral("Accounts mode archives INBOX and Sent only");
    case PassOver::Hidden: return QStringLiteral("a hidden file");
    case PassOver::None: break;
    }
    return {};
}

QString mailboxFolderOf(const QString& storePath)
{
    qsizetype end = storePath.lastIndexOf(QLatin1String(".mbox"));
    if (end >= 0) return storePath.left(end + 5);
    end = storePath.lastIndexOf(QLatin1String(".imapmbox"));
    if (end >= 0) return storePath.left(end + 9);
    return storePath.left(std::max<qsizetype>(0, storePath.lastIndexOf(QLatin1Char('/'))));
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
    const bool mailStore = !settings.mboxMode && !settings.postbox;
    const QString storeRoot = rules.homePath + rules.mailRoot + QLatin1Char('/');
    QSet<QString> mailboxesPassedOver;
    // A Mail store's mailbox is named once, an mbox run's or the import folder's file each time.
    const auto notePassedOver = [&](const QString& path, PassOver why) {
        if (why == PassOver::Hidden) return;
        if (!mailStore || !path.startsWith(storeRoot)) {
            passedOver.files << QStringLiteral("%1 (%2)").arg(path, passOverText(why));
            return;
        }
        const QString mailbox = mailboxFolderOf(path.mid(storeRoot.size()));
        if (!mailboxesPassedOver.contains(mailbox)) {
            mailboxesPassedOver.insert(mailbox);
            passedOver.mailboxes.emplace_back(mailbox, passOverText(why));
        }
    };
    // A folder that cannot be listed or named is named in the store log among the files that could not be read,
    // once.
    QSet<QString> namedUnread;
    const auto nameUnread = [&](const QString& path, const QString& why) {
        if (namedUnread.contains(path)) return true;
        namedUnread.insert(path);
        if (cancelRequested()) return false;
        SourceJob job;
        job.source.path = path;
        job.readError = why;
        return handOver(std::move(job), 0);
    };
    // Links in a Mail store are followed as its own folders are, each folder once in the pass. In mailboxes mode
    // a folder is entered only by the path the mailbox list's walk entered it by, so that a ticked mailbox brings
    // what the list showed in it, and no other mailbox's messages under its name.
    EnteredFolders entered;
    MailboxScan scan;
    OpenForWriting openFiles;
    if (mailStore && settings.mailboxesState) {
        scan = scanMailboxes(rules.homePath, rules.mailRoot);
        entered.asFound = &scan.folders;
        // The folders the list could not offer, as well as those inside the ticked mailboxes.
        for (const auto& [path, why] : scan.unreadFolders)
            if (!nameUnread(path, why)) return true;
    }
    for (const QString& source : std::as_const(settings.sources)) {
        const QString root = sourcePath(source, rules);
        // Only the pass that is to empty the import folder keeps account of the files inside it.
        const bool importFolder = settings.deleteImportFilesPending && root == settings.importFolderPath;
        // A plain file is the program's own only below a folder that may hold some; a link may lead anywhere.
        const bool lookAtEach = !QFileInfo(root).isDir() || mayHoldOwnFiles(realPath(root), guarded);
        // The folder-name rules read the mailbox folders below the account, never the path the source lies in.
        const QString sourcePart = mailboxPartOfSource(source, rules);
        FolderTest enter;
        if (mailStore && settings.mailboxesState) {
            // A mailbox nested in a ticked one has a row of its own in the list, ticked or not.
            enter = [&](const QString& folder) { return !isMailboxOfItsOwn(source + folder.mid(root.size())); };
        }
        const std::vector<WalkEntry> files = filesOfSource(root, enter, mailStore ? &entered : nullptr);
        for (const WalkEntry& entry : files) {
            const QString& path = entry.path;
            if (!entry.unlisted.isEmpty()) {
                if (mailStore && !nameUnread(path, unreadEntryText(entry))) return true;
                continue;
            }
            const QString below = path.mid(root.size());
            const PassOver why = passOverReason(path, sourcePart + below, rules);
            const bool inAttachments = below.contains(QLatin1String("/Attachments/"));
            if (entry.unnamed) {
                // Nothing can open it by this name: it is named and counted, and stays where it is.
                if (why != PassOver::None) continue;
                if (!nameUnread(path, unreadEntryText(entry))) return true;
                continue;
            }
            const QFileInfo info(path);
            // Only regular files, or links to them: a named pipe or a device would block the read for ever.
            if (!info.isFile()) continue;
            if (why != PassOver::None) {
                notePassedOver(path, why);
                continue;
            }
            if ((lookAtEach || entry.belowLink || info.isSymLink()) && isOwnFile(realPath(path), guarded)) continue;
            // The attachments that Mail keeps beside its messages are read with them; in a chosen folder or the
            // import folder an Attachments folder is left as Mail's would be, and said so.
            if (inAttachments && !mailStore) {
                passedOver.files << QStringLiteral("%1 (it is in an Attachments folder)").arg(path);
                continue;
            }
            if (cancelRequested()) return true;
            currentImportFile = -1;
            // Taken before the first read: the file read must be this one, and unchanged from here on.
            const bool inside = importFolder && info.path() != root;
            const std::optional<FileIdentity> identity = importFolder ? identityOf(path) : std::nullopt;
            // A file of the import folder that another program is still writing is neither read nor deleted now:
            // a later run takes it whole.
            if (settings.mboxMode && root == settings.importFolderPath) {
                if (const QString writer = otherWriterOf(path, openFiles); !writer.isEmpty()) {
                    const QString why = writer + QStringLiteral("; it was not read, and is left for a later run");
                    if (identity) {
                        importLedger.noteKeep(importLedger.noteRead(path, *identity, inside), why);
                        continue;
                    }
                    SourceJob job;
                    job.source.path = path;
                    job.mboxSplitting = true;
                    job.storeLogLines << QStringLiteral("Left for a later run: %1 (%2)").arg(path, writer);
                    if (!handOver(std::move(job), 0)) return true;
                    continue;
                }
            }
            // A Mail store holds Mail's own files; chosen mbox files and the import folder hold anything.
            const MailFileKind kind = settings.mboxMode ? mailFileKindOf(path) : MailFileKind::Message;
            currentSource = {path, mailboxNameFromPath(path, rules.homePath, rules.mailRoot), inAttachments};
            mboxSplitting = 0;
            if (kind == MailFileKind::NotMail) {
                SourceJob job;
                job.source = currentSource;
                job.notMail = true;
                if (!handOver(std::move(job), 0)) return true;
                continue;
            }
            if (identity) currentImportFile = importLedger.noteRead(path, *identity, inside);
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

void ArchiveWorker::logPassedOver()
{
    for (const auto& [mailbox, why] : passedOver.mailboxes)
        storeLog(QStringLiteral("Mailbox passed over: %1 (%2)").arg(mailbox, why));
    if (!passedOver.mailboxes.empty())
        storeLog(QStringLiteral("Mailboxes passed over: %1").arg(passedOver.mailboxes.size()));
    for (const QString& file : std::as_const(passedOver.files)) storeLog(QStringLiteral("File passed over: %1").arg(file));
    if (!passedOver.files.isEmpty()) storeLog(QStringLiteral("Files passed over: %1").arg(passedOver.files.size()));
    passedOver = {};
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
    logPassedOver();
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
