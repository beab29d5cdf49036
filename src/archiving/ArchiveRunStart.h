#pragma once
// The pure rules of starting a run: the date window of the store-date sheet and the proposed begin date.
#include "archiving/DateText.h"

#include <QDateTime>
#include <QString>

// From the six pop-up titles of the store-date sheet; a side whose year is "All" is open (dateWindowFromTitles).
DateWindow archiveDateWindow(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                             const QString& endMo, const QString& endDa, const QString& endYr);
// The begin date to propose: the earlier of the newest stored date and two days before now (UTC date).
// Answers an empty text when the stored maximum does not start with a number (nothing to propose).
QString proposedBeginDate(const QString& newestStored, const QDateTime& now);
