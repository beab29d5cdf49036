#pragma once
// The pure rules of the source walk: where a source lives, which files of it are archived, and the
// mailbox name a file gets.
#include "archiving/ArchiveWorker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

// The walk reads the modes, the Trash and Junk choices, the home folder and the store root and version.
using WalkRules = RunSettings;

// The full path of one source, "~" expanded.
QString sourcePath(const QString& source, const WalkRules& rules);
// How a run names a source it did not find: its path, or, for an account of a Mail store of which no version
// folder was found, that no store was found.
QString missingSourceName(const QString& source, const WalkRules& rules);
// A leading "~" stands for the home folder.
QString withHomeExpanded(const QString& path, const QString& homePath);
// The import folder as typed or chosen, made the one path that a run reads and deletes in: "~" expanded,
// no "." or ".." parts, no trailing "/".
QString importFolderFrom(const QString& typed, const QString& homePath);
// The real folders (device and inode) that walks following links to folders have entered, each with the path it
// was entered by: none is entered twice, so that a link back up the tree cannot loop and two links to one folder
// do not yield its files twice.
struct EnteredFolders {
    std::map<std::pair<quint64, quint64>, QString> paths;
    // When set, a folder is entered only by the path that walk entered it by: a run then takes each folder as
    // part of the mailbox that the mailbox list found it in.
    const EnteredFolders* asFound = nullptr;
};
// One entry of a walk.
struct WalkEntry {
    QString path;
    // Its name is not valid UTF-8: `path` only shows it (each such byte as "\xE9"), and leads to no file.
    bool unnamed = false;
    bool folder = false;     // a folder, or a link to one that the walk follows
    bool belowLink = false;  // reached through a link to a folder
    // Set on a second entry of a folder that could not be listed: why.
    QString unlisted;
};
// Why the store log names an entry that could not be read: a folder that could not be listed, or a name.
QString unreadEntryText(const WalkEntry& entry);
// Answers, for each entry in walk order, whether the walk goes into it when it is a folder.
using WalkVisit = std::function<bool(const WalkEntry& entry)>;
// A deep walk below the folder `root`: each folder's entries in the order of their names' bytes, each folder
// followed by what it holds. A folder whose name is not valid UTF-8 is not entered. With `followLinks`, links to
// folders are followed, into no folder entered before and none that holds the root.
void walkTree(const QString& root, const WalkVisit& visit, EnteredFolders* followLinks = nullptr);
// Whether the walk goes into a folder found below the source (its path as the walk shows it).
using FolderTest = std::function<bool(const QString& folder)>;
// The file itself, or every entry of a deep walk below the folder (nothing when there is nothing, or when `enter`
// turns the folder down); links to folders are followed only with `followLinks`.
std::vector<WalkEntry> filesOfSource(const QString& path, const FolderTest& enter = {},
                                     EnteredFolders* followLinks = nullptr);

// The part of a source that names mailbox folders, to which the part of a file's path below the source is added
// for the folder-name rules: the mailbox folders below the account's own folder, never the home folder, the Mail
// store's folders or an account's name. Empty for an account, a chosen mbox file or folder, or the import folder;
// "INBOX.mbox" for the mailbox "V10/IMAP-a/INBOX.mbox". The store's own folder of local mailboxes, "Mailboxes",
// is no account's name: it stays.
QString mailboxPartOfSource(const QString& source, const WalkRules& rules);
// Whether a folder, given by its path within the Mail store, is a mailbox that the mailbox list offers on a row of
// its own: a ".mbox" folder, or an ".imapmbox" folder that no ".mbox" folder holds.
bool isMailboxOfItsOwn(const QString& storePath);

enum class PassOver {
    None,            // taken
    Hidden,          // its name starts with "."
    Trash,           // in a Trash or Deleted mailbox, which the settings leave out
    Junk,            // in a Junk or Spam mailbox, which the settings leave out
    NeverArchived,   // in a Drafts, Outbox or Delivered mailbox
    NotInboxOrSent,  // accounts mode takes each account's INBOX and Sent mailboxes only
};
// Why the walk passes over a file by its names (that it is a regular file is the walk's own test). The hidden-file
// test reads the file's name; the others read `mailboxPart` alone: the mailbox folders below the account's own
// folder and the file's name (for an mbox run or the import folder, what lies below the chosen file or folder).
PassOver passOverReason(const QString& path, const QString& mailboxPart, const WalkRules& rules);
// The part of that test that reads the mailbox folders' names alone.
PassOver passOverForFolders(const QString& mailboxPart, const WalkRules& rules);
inline bool acceptPath(const QString& path, const QString& mailboxPart, const WalkRules& rules)
{
    return passOverReason(path, mailboxPart, rules) == PassOver::None;
}
// The reason as the store log gives it.
QString passOverText(PassOver why);
// The mailbox folder that holds a file, by its path within the Mail store: up to its last ".mbox" (or
// ".imapmbox"), else its folder.
QString mailboxFolderOf(const QString& storePath);
// The mailbox name derived from a file's path.
QString mailboxNameFromPath(const QString& path, const QString& homePath, const QString& mailRoot);
