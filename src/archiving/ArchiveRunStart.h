#pragma once
// The pure rules of starting a run: the date window of the store-date sheet and the proposed begin date.
#include <QDateTime>
#include <QString>

struct DateWindow {
    QString begin;  // "YYYY-MM-DD 00:00:00"
    QString end;    // "YYYY-MM-DD 23:59:59"
};

// From the six pop-up titles; "All" stands for the widest value (an "All" end day for the month's last day
// in the end year).
DateWindow archiveDateWindow(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                             const QString& endMo, const QString& endDa, const QString& endYr);
// The begin date to propose: the earlier of the newest stored date and two days before now (UTC date).
// Answers an empty text when the stored maximum does not start with a number (nothing to propose).
QString proposedBeginDate(const QString& newestStored, const QDateTime& now);
