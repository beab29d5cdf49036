#pragma once
// One `email` row read back for an export or a merge: the eleven columns of emailRowSelect, as texts.
// Plain values; the caller owns them.
#include "store/Sqlite.h"

#include <QString>

struct EmailRowFields {
    QString dateString;
    QString fromString;
    QString toString;
    QString subjectString;
    QString rowBodyText;
    QString currentMailbox;
    QString mailtoString;
    int rowNumAttach = 0;
    QString rowAttachNames;
    QString rowAttachText;
    QString rowHeadings;
};

// The column list that readEmailRow expects, in its order; "%1" is the table ("email" or "mergee.email").
QString emailRowColumns(const QString& table = QStringLiteral("email"));

// Reads one row into fields, column by column; a missing or NULL column gives the empty text (0 for the
// count). Fields are not cleared first: a query with no row leaves the previous values in place.
void readEmailRow(const Row& row, EmailRowFields& fields);

// The row callback form: reads into the controller's emailRow.
int emailRowCallback(const Row& row);
