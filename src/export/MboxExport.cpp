// The mbox export: the results list in display order, each message as its stored raw source (framing
// removed) behind a separator line, or rebuilt from its row when no raw source is kept.
#include "archiving/MailFraming.h"
#include "export/ExportFile.h"
#include "export/ListExport.h"
#include "export/MboxFormat.h"
#include "export/MessageReader.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

namespace {

// The text with a blank before every "From " that starts a line after the first (see quotedFromLines),
// written in pieces without a copy of the whole.
void writeQuotedFromLines(ExportFile& file, QByteArrayView text)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = text.indexOf("\nFrom ", start);
        if (at < 0) break;
        file.write(text.sliced(start, at + 1 - start));
        file.write(" ");
        start = at + 1;
    }
    file.write(text.sliced(start));
}

}  // namespace

void VelloranController::exportMbox()
{
    SavePanelOptions options;
    options.title = QStringLiteral("Save Exported Mbox File");
    options.message = QStringLiteral("This will export all of the email in the list to an mbox format text file.");
    options.prompt = QStringLiteral("Export");
    options.allowedType = QStringLiteral("mbox");
    const QString path = chooseExportPath(options);
    if (path.isEmpty()) return;

    ExportFile file;
    if (!beginListExport(*this, file, path)) return;

    archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    auto finish = [&] { return endListExport(*this, file); };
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
    QByteArray rewritten;
    for (int i = 0; i < count && !file.failed(); ++i) {
        const Emailrow& listed = listedInDisplayOrder(*this, i);
        bool found = false, rawWritten = false;
        // The raw source is written straight from the engine's row: no copy of it is made unless its line
        // ends or quoting need rewriting first.
        const int rc = reader.query(select, listed.emailID, [&](const Row& r) {
            found = true;
            const QByteArrayView stored(r.text(1), r.isNull(1) ? 0 : r.length(1));
            if (stored.size() < 3) return;
            const QByteArrayView message = exportedMessage(stored, rewritten);
            doProgressCount(i, 10);
            if (!message.startsWith("From "))
                file.write((separatorLine(listed.emailFrom, columnText(r, 0)) + u'\n').toUtf8());
            writeQuotedFromLines(file, message);
            file.write("\n\n");
            rawWritten = true;
        });
        if (rc != SQLITE_OK) {
            failRead(reader.error());
            return;
        }
        if (!found) {
            doProgressCount(i, 10);
            continue;
        }
        if (rawWritten) continue;
        if (reader.emailRow(listed.emailID, row, found) != SQLITE_OK
            || reader.attachments(listed.emailID, attachments) != SQLITE_OK) {
            failRead(reader.error());
            return;
        }
        writeQuotedFromLines(file, rebuiltMessage(row, attachments));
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
