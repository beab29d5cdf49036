#pragma once
// The texts that end an archive run: the summary and the lines of the two lasting logs.
#include <QDateTime>
#include <QString>

QString runSummary(int processed, int archived, int duplicates);
// "2024-05-01 09:30:00 +0000": the moment in UTC.
QString logDateText(const QDateTime& moment);
// Velloran.log: the new line in front of the old text; a cancelled run says so at the end of its line.
QString velloranLogText(const QString& date, int processed, int archived, int duplicates, const QString& oldText,
                        bool cancelled = false);
QString duplicatesLogText(const QString& date, const QString& duplicateLines);
