// The mbox export: the results list in display order, each message as its stored raw source (framing
// removed) behind a separator line, or rebuilt from its row when no raw source is kept.
#include "archiving/MailFraming.h"
#include "export/ExportFile.h"
#include "export/MboxFormat.h"
#include "export/MessageReader.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

#include "ui_ProgressPanel.h"

void VelloranController::exportMbox()
{
    SavePanelOptions options;
    options.title = QStringLiteral("Save Exported Mbox File");
    options.message = QStringLiteral("This will export all of the email in the list to an mbox format text file.");
    options.prompt = QStringLiteral("Export");
    options.allowedType = QStringLiteral("mbox");
    const QString path = chooseExportPath(options);
    if (path.isEmpty()) return;

    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    doProgressPanel(QStringLiteral("Exporting..."));
    ExportFile file;
    if (!file.open(path)) {
        closeProgressPanel();
        reportExportOpenFailure(path);
        return;
    }

    archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    auto finish = [&] {
        archiveDb.exec(QStringLiteral("COMMIT TRANSACTION;"));
        const bool written = file.close();
        closeProgressPanel();
        return written;
    };
    auto failRead = [&](const QString& error) {
        reportExportSqlError(error);
        finish();
    };
    // The stored date dates the separator line (the list's display date may be reordered or marked), and
    // a message whose row has gone since the list was made is left out.
    const QString select = QStringLiteral("SELECT email.date_fld,origemail.orig_fld FROM email LEFT JOIN origemail "
                                          "ON origemail.id=email.id WHERE email.id=?");
    MessageReader reader(archiveDb);
    EmailRowFields row;
    std::vector<StoredAttachment> attachments;
    const int count = int(resultRows.size());
    for (int i = 0; i < count && !file.failed(); ++i) {
        const Emailrow& listed = resultRows[size_t(sortDescending == 1 ? count - 1 - i : i)];
        bool found = false;
        QString storedDate;
        QByteArray raw;
        if (reader.query(select, listed.emailID, [&](const Row& r) {
                found = true;
                storedDate = columnText(r, 0);
                raw = r.bytes(1);
            }) != SQLITE_OK) {
            failRead(reader.error());
            return;
        }
        if (!found) {
            doProgressCount(i, 10);
            continue;
        }
        if (raw.size() >= 3) {
            stripPlist(raw, nullptr);
            doProgressCount(i, 10);
            if (!raw.startsWith("From ")) file.write((separatorLine(listed.emailFrom, storedDate) + u'\n').toUtf8());
            file.write(quotedFromLines(raw));
            file.write("\n\n");
            continue;
        }
        if (reader.emailRow(listed.emailID, row, found) != SQLITE_OK || reader.attachments(listed.emailID, attachments) != SQLITE_OK) {
            failRead(reader.error());
            return;
        }
        file.write(quotedFromLines(rebuiltMessage(row, attachments).toUtf8()));
        doProgressCount(i, 10);
    }
    if (!finish()) {
        reportExportWriteFailure(path);
        return;
    }
    reportExportDone(QStringLiteral("Done Exporting Email"),
                     QStringLiteral("The data has been exported to the %1 %2.").arg(QStringLiteral("mbox file"), path),
                     QStringLiteral("Done exporting"));
}
