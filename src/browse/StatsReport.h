#pragma once
// The statistics report's text from the figures read from the archive: plain values in, text out.
#include <QLocale>
#include <QString>

#include <utility>
#include <vector>

struct StatsFigures {
    QString firstDate;  // date part of the earliest message; empty when the query failed or found none
    QString lastDate;
    qint64 total = 0;
    qint64 withAttachments = 0;
    qint64 withTags = 0;
    qint64 mailboxes = 0;
    std::vector<std::pair<int, qint64>> years;  // year and count, only years with messages, ascending
    QString topText;                            // the top number as typed, for the headings
    std::vector<std::pair<QString, QString>> senders;     // name and count text, in query order
    std::vector<std::pair<QString, QString>> recipients;
    bool byMailbox = false;    // the section was asked for
    bool mailboxQueryOk = false;
    std::vector<std::pair<QString, QString>> mailboxRows;
};

// A whole number grouped by thousands with the locale's group separator, whatever the locale's default.
QString statsCount(qint64 value, const QLocale& locale);
QString statsReportText(const StatsFigures& figures, const QLocale& locale);
// The date part of a stored date text: everything before the blank that precedes the time.
QString statsDatePart(const QString& stored);
