#pragma once
// Whether a file may become the archive: the engine would happily create the archive's tables inside any
// SQLite file, and a file that is not a database must never be written at all.
#include <QString>

enum class ArchiveFileKind {
    Usable,        // missing, empty, an archive, an empty database, or not readable now (the open reports it)
    NotAnArchive,  // not a database, or a database of another program (tables, but none of the archive's)
    PreFormat,     // an archive of the format before 7.4.1: its messages have no attachment count
};

// Reads the file only; never creates, changes or locks it for longer than one read.
ArchiveFileKind archiveFileKind(const QString& path);

// The "Open Failed" alert's text for a file of a kind that is refused; empty for a usable one.
QString refusalText(ArchiveFileKind kind, const QString& path);
