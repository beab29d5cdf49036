#pragma once
// What an archive run keeps its hands off. The archive with its journals and logs and the program's own files
// and folders are never read as mail nor deleted; an import folder may neither be nor hold any of them, nor the
// root folder, the home folder or the Mail store. Paths are compared in their real form (links resolved), so
// that no other spelling of a folder gets past.
#include <QString>
#include <QStringList>

#include <vector>

struct GuardedPath {
    QString path;  // real path
    QString name;  // what it is, as the refusal names it: "the archive file"
};

struct GuardedPaths {
    std::vector<GuardedPath> ownFiles;     // never read as mail nor deleted
    std::vector<GuardedPath> ownFolders;   // nothing below them is read as mail nor deleted
    std::vector<GuardedPath> userFolders;  // never an import folder
    // This process's working folders (the run's logs): never read, but a folder that holds one, such as the
    // system's temporary folder, may still be an import folder.
    QStringList workingFolders;
};

// The guarded paths of a home folder and an archive file; workingFolders are the folders this process made.
GuardedPaths guardedPaths(const QString& homePath, const QString& archivePath, const QStringList& workingFolders);

// The absolute path with its links resolved; a path that does not exist gets its nearest existing folder's real
// path followed by the rest.
QString realPath(const QString& path);

// Whether a file, given by its real path, is one of the program's own.
bool isOwnFile(const QString& realFile, const GuardedPaths& guarded);

// Whether a folder, given by its real path, lies inside one of the program's folders or holds anything of the
// program's: only then must each plain file of it be looked at (a link may lead anywhere in any case).
bool mayHoldOwnFiles(const QString& realFolder, const GuardedPaths& guarded);

// Why the folder cannot be the import folder ("it holds the archive file"); empty when it can.
QString importFolderRefusal(const QString& folder, const GuardedPaths& guarded);
