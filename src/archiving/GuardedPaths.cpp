/*
 * Builds the guarded lists from a home folder and an archive path, each entry passed through
 * realPath, and matches paths against them by whole path components. isOwnFile and mayHoldOwnFiles
 * take real paths the caller has already resolved, while importFolderRefusal resolves its folder
 * itself. It checks for an exact match across every list before any containment, so the refusal
 * names what the folder is before what it holds.
 */
#include "archiving/GuardedPaths.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString kOwnFiles = QStringLiteral("Velloran's own files");

// Whether `path` is `folder` itself or lies below it.
bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (path == folder) return true;
    // The added slash keeps "/a/bc" from counting as below "/a/b". A folder that already ends in
    // "/", such as the root, is used as it is, so every absolute path lies below "/".
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}
}  // namespace

QString realPath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString real = QFileInfo(absolute).canonicalFilePath();
    if (!real.isEmpty()) return real;
    // A path that does not exist gets an empty canonical path. Its last component is split off and
    // its parent resolved the same way, recursively. For example, "/link/new.db" with "/link"
    // leading to "/data" gives "/data/new.db".
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || absolute == QLatin1String("/")) return absolute;
    const QString parent = realPath(slash == 0 ? QStringLiteral("/") : absolute.left(slash));
    return (parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/')) + absolute.mid(slash + 1);
}

GuardedPaths guardedPaths(const QString& homePath, const QString& archivePath, const QStringList& workingFolders)
{
    GuardedPaths g;
    if (!archivePath.isEmpty()) {
        // The engine keeps its journals beside the archive, and a kept store log or a debug log lies there too.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            g.ownFiles.push_back({realPath(archivePath + QLatin1String(suffix)), QStringLiteral("the archive file")});
        for (const char* suffix : {".storelog", ".log"})
            g.ownFiles.push_back({realPath(archivePath + QLatin1String(suffix)), kOwnFiles});
    }
    const QString library = homePath + QStringLiteral("/Library/");
    g.ownFiles.push_back({realPath(library + QStringLiteral("Preferences/org.velloran.Velloran.plist")), kOwnFiles});
    g.ownFiles.push_back({realPath(library + QStringLiteral("LaunchAgents/velloran.schedule.plist")), kOwnFiles});
    g.ownFolders.push_back(
        {realPath(library + QStringLiteral("Application Support/Velloran")), QStringLiteral("Velloran's own folder")});
    for (const QString& folder : workingFolders) g.workingFolders << realPath(folder);
    g.userFolders.push_back({realPath(library + QStringLiteral("Mail")), QStringLiteral("the Mail store")});
    g.userFolders.push_back({realPath(homePath), QStringLiteral("your home folder")});
    // Left unresolved. Every real path lies at or below "/", so an import folder is refused for it
    // only when it is "/" itself.
    g.userFolders.push_back({QStringLiteral("/"), QStringLiteral("the root folder")});
    return g;
}

bool isOwnFile(const QString& realFile, const GuardedPaths& guarded)
{
    for (const GuardedPath& file : guarded.ownFiles)
        if (realFile == file.path) return true;
    for (const GuardedPath& folder : guarded.ownFolders)
        if (isAtOrBelow(realFile, folder.path)) return true;
    for (const QString& folder : guarded.workingFolders)
        if (isAtOrBelow(realFile, folder)) return true;
    return false;
}

bool mayHoldOwnFiles(const QString& realFolder, const GuardedPaths& guarded)
{
    for (const GuardedPath& file : guarded.ownFiles)
        if (isAtOrBelow(file.path, realFolder)) return true;
    QStringList folders = guarded.workingFolders;
    for (const GuardedPath& folder : guarded.ownFolders) folders << folder.path;
    // Checked both ways: a folder inside a program folder and a folder that holds one both need
    // their files looked at one by one.
    for (const QString& folder : std::as_const(folders))
        if (isAtOrBelow(folder, realFolder) || isAtOrBelow(realFolder, folder)) return true;
    return false;
}

QString importFolderRefusal(const QString& folder, const GuardedPaths& guarded)
{
    const QString real = realPath(folder);
    // Working folders are left out, so a folder that holds this run's logs may still be an import
    // folder.
    const std::vector<GuardedPath>* lists[] = {&guarded.ownFiles, &guarded.ownFolders, &guarded.userFolders};
    // The folder itself first: "/" is the root folder before it is a folder that holds the archive.
    for (const auto* list : lists)
        for (const GuardedPath& p : *list)
            if (real == p.path) return QStringLiteral("it is %1").arg(p.name);
    for (const auto* list : lists)
        for (const GuardedPath& p : *list)
            if (isAtOrBelow(p.path, real)) return QStringLiteral("it holds %1").arg(p.name);
    return {};
}
