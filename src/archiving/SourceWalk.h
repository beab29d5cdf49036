#pragma once
// The pure rules of the source walk: where a source lives, which files of it are archived, and the
// mailbox name a file gets.
#include <QString>
#include <QStringList>

struct WalkRules {
    int mboxMode = 0;
    int mailboxesState = 0;
    int postbox = 0;
    int trashState = 0;
    int junkState = 0;
    QString homePath;
    QString mailRoot;          // "/Library/Mail" or "/Library/Mail/V2"
    int mailStoreVersion = 0;  // newest store folder V3..V10; 0 for none
};

// The full path of one source, "~" expanded.
QString sourcePath(const QString& source, const WalkRules& rules);
// The file itself, or every entry of a deep walk below the folder (nothing when there is nothing).
QStringList filesOfSource(const QString& path);
// Whether the walk archives this path (the folder and hidden-file tests included).
bool acceptPath(const QString& path, const WalkRules& rules);
// The mailbox name derived from a file's path.
QString mailboxNameFromPath(const QString& path, const QString& homePath, const QString& mailRoot);
