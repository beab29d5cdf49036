// The SQL script export: the results list in display order as a MySQL-dialect script, under ids from a
// first id the user gives, into a database the user names (IdPanel).
#include "archiving/MailFraming.h"
#include "export/ExportFile.h"
#include "export/ExportWindows.h"
#include "export/ListExport.h"
#include "export/MessageReader.h"
#include "export/SqlScriptFormat.h"
#include "shell/VelloranController.h"
#include "store/SettingsValues.h"

#include "ui_ProgressPanel.h"

#include <QLineEdit>

void VelloranController::gotID()
{
    QLineEdit* idField = exportUi->id.idTextField;
    if (leadingInteger(idField->text()) == 0) idField->setText(QStringLiteral("1"));
    if (idField->text().isEmpty()) return;
    // The name goes into the script as it stands, so it must be a plain name and nothing more.
    if (!isScriptDatabaseName(scriptDatabaseName(exportUi->id.dbNameTextField->text()))) {
        platform().alert(QStringLiteral("Invalid database name"),
                         QStringLiteral("A database name may hold only the letters A to Z and a to z, the digits 0 "
                                        "to 9, \"_\" and \"$\"; blanks are left out."),
                         AlertStyle::Informational, {QStringLiteral("OK")}, IdPanel);
        return;
    }
    IdPanel->done(1);
}

void VelloranController::cancelID() { IdPanel->done(0); }

void VelloranController::exportSQL()
{
    SavePanelOptions options;
    options.title = QStringLiteral("Enter SQL Filename");
    options.message = QStringLiteral("This will export all of the email in the list to an SQL format text file.");
    options.nameFieldLabel = QStringLiteral("SQL filename:");
    options.allowedType = QStringLiteral("sql");
    options.prompt = QStringLiteral("Export");
    const QString path = chooseExportPath(options);
    if (path.isEmpty()) return;
    if (IdPanel->exec() == 0) return;
    const qint64 firstId = leadingInteger(exportUi->id.idTextField->text());
    const QString databaseName = scriptDatabaseName(exportUi->id.dbNameTextField->text());

    ExportFile file;
    if (!file.open(path)) {
        reportExportOpenFailure(path);
        return;
    }
    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    doProgressPanel(QStringLiteral("Exporting..."));
    file.write(scriptHead(databaseName));
    archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    // Also after a failed read: the statements written so far end with the session's own mode back.
    auto finish = [&] {
        file.write(scriptTail());
        return endListExport(*this, file);
    };

    MessageReader reader(archiveDb);
    EmailRowFields row;
    TagsRow tags;
    QByteArray raw;
    std::vector<StoredAttachment> attachments;
    const int count = int(resultRows.size());
    for (int i = 0; i < count && !file.failed(); ++i) {
        const int oldId = listedInDisplayOrder(*this, i).emailID;
        const qint64 id = firstId + i;
        bool found = false;
        if (reader.emailRow(oldId, row, found) != SQLITE_OK || reader.tags(oldId, tags) != SQLITE_OK) {
            reportExportSqlError(reader.error());
            finish();
            return;
        }
        if (!found) {  // deleted since the list was made: its id stays unused
            doProgressCount(i, 10);
            continue;
        }
        raw.clear();  // the message's bytes as received
        if (origState) {
            bool hasRow = false;
            reader.rawSource(oldId, raw, hasRow);
            // Mail's framing goes; the tags row just read stays what is written, whatever the framing holds.
            if (hasMailStoreFraming(raw)) stripPlist(raw, nullptr);
        }
        const QString headings = scriptHeadings(row.rowHeadings, raw);
        if (reader.attachments(oldId, attachments) != SQLITE_OK) {
            reportExportSqlError(reader.error());
            finish();
            return;
        }
        file.write(emailInsert(id, row, headings));
        if (!tags.isEmpty()) file.write(tagsInsert(id, tags));
        if (origState && !raw.isEmpty()) file.write(rawSourceInsert(id, raw));
        doProgressCount(i, 10);
        for (const StoredAttachment& a : attachments) file.write(attachmentInsert(id, a));
    }
    if (!finish()) {
        reportExportWriteFailure(path);
        return;
    }
    reportExportDone(QStringLiteral("Done Exporting Email"),
                     QStringLiteral("The data has been exported to the %1 %2.").arg(QStringLiteral("SQL file"), path),
                     QStringLiteral("Done exporting"));
}
