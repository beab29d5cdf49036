#pragma once
// The texts that end an archive run: the summary and the lines of the two lasting logs.
#include <QDateTime>
#include <QString>

#include <optional>

// The counts of a run; a chosen date window adds how many messages it left out (outsideDates), which a run
// over every date has none of.
QString runSummary(int processed, int archived, int duplicates, std::optional<int> outsideDates = std::nullopt);
// "Outside the chosen dates: N", the line the summary and the end alert give it.
QString outsideDatesText(int outsideDates);
// "2024-05-01 09:30:00 +0000": the moment in UTC.
QString logDateText(const QDateTime& moment);
// Velloran.log: the new line in front of the old text; a cancelled run says so at the end of its line.
QString velloranLogText(const QString& date, int processed, int archived, int duplicates, const QString& oldText,
                        bool cancelled = false, std::optional<int> outsideDates = std::nullopt);
QString duplicatesLogText(const QString& date, const QString& duplicateLines);
