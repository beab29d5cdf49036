/*
 * Builds the column list for a select of one email row and reads such a row back by position into
 * EmailRowFields, so the order in emailRowColumns and the indexes in readEmailRow must stay in
 * step. emailRowCallback sends each row into the shared controller's emailRow.
 */
#include "export/EmailRowFields.h"

#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

QString emailRowColumns(const QString& table)
{
    // The mailbox is the sixth column (index 5); the CASE turns a NULL mailbox into '' before it
    // is read.
    return QStringLiteral("%1.date_fld,%1.from_fld,%1.to_fld,%1.subj_fld,%1.body_fld,"
                          "(CASE WHEN %1.mailbox ISNULL THEN '' ELSE %1.mailbox END),%1.mailto,%1.numAttach,"
                          "%1.attachNames,%1.attachText,%1.headings")
        .arg(table);
}

void readEmailRow(const Row& row, EmailRowFields& f)
{
    f.dateString = columnText(row, 0);
    f.fromString = columnText(row, 1);
    f.toString = columnText(row, 2);
    f.subjectString = columnText(row, 3);
    f.rowBodyText = columnText(row, 4);
    f.currentMailbox = columnText(row, 5);
    f.mailtoString = columnText(row, 6);
    f.rowNumAttach = columnInteger(row, 7);
    f.rowAttachNames = columnText(row, 8);
    f.rowAttachText = columnText(row, 9);
    f.rowHeadings = columnText(row, 10);
}

int emailRowCallback(const Row& row)
{
    readEmailRow(row, sharedController->emailRow);
    return 0;
}
