#pragma once
// What Apple Mail's local store holds: its newest version folder, its accounts and its mailboxes, as plain
// functions of paths and values. The controller's source-selection operations (MailStoreDiscovery.cpp) put
// their answers into the sources table.
#include "archiving/MailAccount.h"
#include "archiving/SourceWalk.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

// "/V10/" down to "/V3/" for a known store version; "/V3/" when none is known.
QString storeVersionMarker(int mailStoreVersion);

// The two account scripts, answered from the store as Mail would answer them: one account per folder directly
// below the newest version folder (MailData is not one), named by its folder; the folder script answers the
// account's folder as a ":"-separated path. nullopt is a script that failed (no store, no such account).
std::optional<QStringList> accountNamesScript(const QString& homePath);
std::optional<QString> accountDirectoryScript(const QString& homePath, const QString& accountName);

// The account folder named by a folder-script answer: the part after the version marker, with no "/".
QString accountFolderFromScriptAnswer(const QString& answer, const QString& marker);

using FolderScript = std::function<std::optional<QString>(const QString& accountName)>;
// The accounts of the name script's answer in its order; empty names and accounts whose folder script fails
// are left out.
std::vector<MailAccount> accountsFromScripts(const QStringList& names, const FolderScript& folderScript,
                                             const QString& marker);

// The oldest store layout keeps its accounts in Mail's preferences: ~/Library/Mail/V2/MailData/Accounts.plist
// when mailRoot ends with "/V2" and that file can be read, else ~/Library/Preferences/com.apple.mail.plist.
// Empty when neither can be read.
QVariantMap readMailPreferences(const QString& homePath, const QString& mailRoot);
// The "MailAccounts" array of those preferences.
std::vector<MailAccount> accountsFromMailPreferences(const QVariantMap& mailPreferences);

// The accounts as the sources table lists them: names[i] is shown for folders[i], ordered by the shown name
// without regard to case. Records without a folder, the local account and nameless "…Mailboxes" are left out.
struct AccountList {
    QStringList names;
    QStringList folders;
};
AccountList listAccounts(const std::vector<MailAccount>& accounts, const QString& mailRoot);

// The folders directly inside storePath, except those whose names begin with "Bundles", "Mailbox" or
// "Signatu", sorted without regard to case. Empty when the folder cannot be listed.
QStringList storeFolders(const QString& storePath);

// Every mailbox below ~ + mailRoot as a path relative to it ("V10/acct/INBOX.mbox"), once each, in the order of
// a walk that takes each folder's entries by name and follows links into folders it has not entered.
// Attachments and MailData folders never hold one.
QStringList findMailboxes(const QString& homePath, const QString& mailRoot);
// That walk: the mailboxes, the folders it entered (by the paths it entered them by), and the folders it could
// not list or name, with why.
struct MailboxScan {
    QStringList mailboxes;
    EnteredFolders folders;
    std::vector<std::pair<QString, QString>> unreadFolders;
};
MailboxScan scanMailboxes(const QString& homePath, const QString& mailRoot);
// Whether the walk of a run passes over every file of a mailbox (a path relative to the Mail root) for its
// folders' names: Trash and Deleted, or Junk and Spam, while the settings leave those out.
bool mailboxLeftOut(const QString& mailbox, int trashState, int junkState);

// The mailbox path with the folder of the first account (with both a name and a folder) that occurs in it
// replaced by the account's name; unchanged when none does.
QString mailboxPathWithAccountName(const QString& path, const std::vector<MailAccount>& accounts);
