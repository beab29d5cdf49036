#pragma once
// The value rules of start-up: where the Mail store is, how the program path is written for the schedule
// agent, when the Full Disk Access test stops the launch, and the attachment-type legend.
#include <QColor>
#include <QString>

#include <optional>

struct MailStoreLocation {
    int version = 0;                                // newest of V3..V10 found; 0 for only V2 or none
    QString root = QStringLiteral("/Library/Mail");  // below the home folder
};

// Looks for ~/Library/Mail/V10 down to V3, then V2, below homePath.
MailStoreLocation probeMailStore(const QString& homePath);

// The first argument after the program read as the scheduled-run number ("1" from the schedule; not 0 makes the
// process an unattended run); nothing when it is no number (a file to open).
std::optional<int> scheduledRunArgument(const QString& argument);

// The executable's path with every blank written as backslash-blank.
QString escapedProgramPath(const QString& executable);

// True when a Mail file that exists but cannot be opened means Full Disk Access is missing on this system.
bool systemNeedsFullDiskAccess(const QString& osVersion);

// The settings panel's legend of attachment types as rich text. The labels are bold and take no colour of their
// own: they are drawn in the text colour of the panel, in every appearance.
QString attachmentTypesLegend();

// The name of a process's working folder in the temporary folder: "velloran_", the process id, "_" and a unique
// string, so that a later start can tell the folder of a copy that is no longer running.
QString workingFolderName(qint64 pid);
// Removes the working folders in tempPath of copies that no longer run (their process is gone), whatever a kill
// left in them. A folder whose name holds no process id, or whose process runs, is left alone; so is one of
// another user. Answers how many went.
int removeLeftWorkingFolders(const QString& tempPath);
