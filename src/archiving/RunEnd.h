#pragma once
// The texts that end an archive run: the summary and the lines of the two lasting logs.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// What a run's summary adds to its counts, each only when there is something to say.
struct RunNotes {
    std::optional<int> outsideDates;  // a chosen date window: how many messages it left out, 0 included
    int unreadFiles = 0;              // files that could not be opened or read
    int keptFiles = 0;                // import-folder files kept, not all of their mail being in the archive
    int notMailFiles = 0;             // files of an mbox run or the import folder that are not mail
};
// "Outside the chosen dates: N", "Files that could not be read: N", "Files that are not mail: N",
// "Files kept in the import folder: N".
QStringList runNoteLines(const RunNotes& notes);
QString runSummary(int processed, int archived, int duplicates, const RunNotes& notes = {});
// "2024-05-01 09:30:00 +0000": the moment in UTC.
QString logDateText(const QDateTime& moment);
// A run's line in Velloran.log after its date, appended at the end of the file: "Processed: 9    Archived: 6
// Duplicates: 3" with four blanks between, the notes after them, and how a run ended that did not end as it
// should ("Cancelled", "Stopped (SIGTERM)", "Failed: ...").
QString runCountsLine(int processed, int archived, int duplicates, const QString& ending = {},
                      const RunNotes& notes = {});
// Velloran.log as the Archive Log shows it: newest run first. The file is appended to, and files of earlier versions
// were written newest first, so the lines are ordered by their dates; a line without one keeps its place among
// the undated.
QString newestRunsFirst(const QString& logText);
QString duplicatesLogText(const QString& date, const QString& duplicateLines);
