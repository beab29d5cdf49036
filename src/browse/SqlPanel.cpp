// The SQL panel: the query the search sheet would run, its WHERE half editable before running or saving.
#include "browse/SearchWindows.h"

#include "ui_retrievePanel.h"

#include <QDialog>
#include <QPlainTextEdit>

void VelloranController::editSqlString()
{
    if (archiveRunGoing()) return;
    searchSelect.clear();
    searchWhere.clear();
    makeSearchSQL();
    // The open failed and said so; the panel shows the empty halves and the next action starts afresh.
    parseCancelled = 0;
    sqlString = searchSelect;
    searchUi->sql.beginSqlTextField->setPlainText(searchSelect);
    sqlString += searchWhere;
    searchUi->sql.whereTextField->setPlainText(searchWhere);
    SQLPanel->show();
    SQLPanel->raise();
    // The first half is there to be read: the keyboard goes to the half that is edited.
    searchUi->sql.whereTextField->setFocus(Qt::OtherFocusReason);
    SQLPanel->activateWindow();
}

void VelloranController::makeSQLString()
{
    if (archiveRunGoing()) return;
    if (SQLPanel->isVisible()) SQLPanel->close();
    if (retrievePanel->isVisible()) retrievePanel->close();
    searchWhere = searchUi->sql.whereTextField->toPlainText();
    sqlString = searchSelect + searchWhere;
    retrieve();
}

void VelloranController::showSchema()
{
    platform().alert(
        QStringLiteral("Database Schema"),
        QStringLiteral(
            "email table\n\tid\t\tINT\n\tfrom_fld\tVARCHAR\n\tto_fld\tVARCHAR\n\tsubj_fld\tVARCHAR\n\tdate_fld\tDATETIME\n"
            "\tmailbox\tVARCHAR\n\tmailto\tVARCHAR\n\tbody_fld\tMEDIUMTEXT\n\tnumAttach\tINT\n\tattachNames\tMEDIUMTEXT\n"
            "\tattachText\tMEDIUMTEXT\n\theadings\tMEDIUMTEXT\n\nattachments table\n\tid\t\t\tINT\n\tfilename_fld\t"
            "VARCHAR\n\tencode_fld\tINT\n\tattach_fld\t\tBLOB\n\norigemail table\n\tid\t\tINT\n\torig_fld\tVARCHAR\n\n"
            "tags table\n\tid\t\t\tINT\n\tcat_fld\t\tVARCHAR\n\tkey_fld\t\tVARCHAR\n\tpriority_fld\tINT\n\tnotes_fld\t\t"
            "BLOB\n"),
        AlertStyle::Informational, {QStringLiteral("OK")}, SQLPanel);
}
