#pragma once
// The pure rules of the source walk: where a source lives, which files of it are archived, and the
// mailbox name a file gets.
#include "archiving/ArchiveWorker.h"

#include <QString>
#include <QStringList>

#include <functional>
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
// One entry of a source's walk.
struct WalkEntry {
    QString path;
    // Its name is not valid UTF-8: `path` only shows it (each such byte as "\xE9"), and leads to no file.
    bool unnamed = false;
};
// Whether the walk goes into a folder found below the source (its path as the walk shows it).
using FolderTest = std::function<bool(const QString& folder)>;
// The file itself, or every entry of a deep walk below the folder, each folder followed by what it holds
// (nothing when there is nothing, or when `enter` turns the folder down; links to folders are not followed).
std::vector<WalkEntry> filesOfSource(const QString& path, const FolderTest& enter = {});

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
