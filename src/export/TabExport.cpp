// The tab- and comma-separated exports: the results list in display order, one UTF-16 line (tab) or
// record (comma) per message, read back by id inside one read transaction.
#include "archiving/MailFraming.h"
#include "archiving/MimeMessage.h"
#include "export/ExportFile.h"
#include "export/ListExport.h"
#include "export/MessageReader.h"
#include "export/TextRowFormat.h"
#include "shell/VelloranController.h"

#include <QStringEncoder>

void VelloranController::exportTab() { exportTextFile(false); }

void VelloranController::exportComma() { exportTextFile(true); }

void VelloranController::exportTextFile(bool comma)
{
    const QString kind = comma ? QStringLiteral("comma-delimited text file") : QStringLiteral("tab-delimited text file");
    SavePanelOptions options;
    options.title = comma ? QStringLiteral("Save Exported Comma-Delimited File")
                          : QStringLiteral("Save Exported Tab-Delimited File");
    options.message = QStringLiteral("This will export all of the email in the list to a %1.").arg(kind);
    options.prompt = QStringLiteral("Export");
    if (comma) options.allowedType = QStringLiteral("csv");
    const QString path = chooseExportPath(options);
    if (path.isEmpty()) return;

    ExportFile file;
    if (!beginListExport(*this, file, path)) return;
    // One byte-order mark starts the file; the lines themselves carry none.
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    auto writeText = [&](const QString& text) {
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
            file.write(QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
        else
            file.write(QByteArray(utf16.encode(text)));
    };
    const bool withRawSource = origState != 0;
    file.write("\xFF\xFE");
    writeText(comma ? commaHeader(withRawSource) : tabHeader(withRawSource));

    archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    auto finish = [&] { return endListExport(*this, file); };
    const QString select = QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,mailto,(CASE WHEN mailbox ISNULL "
                                          "THEN '' ELSE mailbox END),body_fld,numAttach FROM email WHERE id=?");
    const QString rawSelect = QStringLiteral("SELECT orig_fld FROM origemail WHERE origemail.id=?");
    MessageReader reader(archiveDb);
    const int count = int(resultRows.size());
    QString line;
    QByteArray rawSource;
    for (int i = 0; i < count && !file.failed(); ++i) {
        const int id = listedInDisplayOrder(*this, i).emailID;
        bool found = false;
        const int rc = reader.query(select, id, [&](const Row& row) {
            line = comma ? formatCommaRow(row) : formatTabRow(row);
            found = true;
        });
        if (rc != SQLITE_OK) {
            reportExportSqlError(reader.error());
            finish();
            return;
        }
        // A listed message that has been deleted since the list was made is left out.
        if (found) {
            if (withRawSource) {
                // A missing raw source is an empty field. The stored bytes are read in place unless their
                // line ends need rewriting first.
                QString text;
                reader.query(rawSelect, id, [&](const Row& r) {
                    const QByteArrayView stored(r.text(0), r.isNull(0) ? 0 : r.length(0));
                    text = textFromMailBytes(exportedMessage(stored, rawSource));
                });
                line += comma ? u',' + commaField(text) : u'\t' + tabField(text);
            }
            line += u'\n';
            writeText(line);
        }
        doProgressCount(i, 10);
    }
    if (!finish()) {
        reportExportWriteFailure(path);
        return;
    }
    reportExportDone(QStringLiteral("Done Exporting Email"),
                     QStringLiteral("The data has been exported to the %1 %2.").arg(kind, path),
                     comma ? QStringLiteral("Done exporting") : QStringLiteral("Done Exporting"));
}
