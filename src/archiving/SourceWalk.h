#pragma once
// The pure rules of the source walk: where a source lives, which files of it are archived, and the
// mailbox name a file gets.
#include "archiving/ArchiveWorker.h"

#include <QString>
#include <QStringList>

#include <vector>

// The walk reads the modes, the Trash and Junk choices, the home folder and the store root and version.
using WalkRules = RunSettings;

// The full path of one source, "~" expanded.
QString sourcePath(const QString& source, const WalkRules& rules);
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
// The file itself, or every entry of a deep walk below the folder, each folder followed by what it holds
// (nothing when there is nothing; links to folders are not followed).
std::vector<WalkEntry> filesOfSource(const QString& path);
// Whether the walk archives this path, by its names (the hidden-file test included); that it is a regular file
// is the walk's own test.
bool acceptPath(const QString& path, const WalkRules& rules);
// The mailbox name derived from a file's path.
QString mailboxNameFromPath(const QString& path, const QString& homePath, const QString& mailRoot);
