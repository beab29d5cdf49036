// Saving listed messages: the list as a table, messages as UTF-16 text, raw sources, attachment files.
#include "export/ExportFile.h"
#include "export/FileNames.h"
#include "export/NonLossyAscii.h"
#include "export/StatementRows.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

#include "ui_ProgressPanel.h"
#include "ui_storePanel.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QStringEncoder>


namespace {

// A NULL mailbox comes back as empty text; the seven columns reach formatEmailRow in this order.
const QString kMessageQuery = QStringLiteral(
    "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),body_fld "
    "FROM email WHERE id=?");
const QString kAttachmentNames = QStringLiteral("SELECT filename_fld FROM attachments WHERE id=?");
const QString kRawSource = QStringLiteral("SELECT orig_fld FROM origemail WHERE id=?");
// Column 2 (encode_fld) decides in writeAttachment how the blob in column 3 is written.
const QString kAttachments =
    QStringLiteral("SELECT type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=?");

void sqlErrorAlert(VelloranController& c, const QString& error)
{
    c.platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical,
                       {QStringLiteral("OK")});
}

void openFailureAlert(VelloranController& c, const QString& path)
{
    c.platform().alert(QStringLiteral("Can't open file"), QStringLiteral("Couldn't open %1").arg(path),
                       AlertStyle::Critical, {QStringLiteral("OK")});
}

// The counter text goes back to 0 before the panel shows, so no count from an earlier run is seen.
void startProgress(VelloranController& c, const QString& title)
{
    c.progressUi->progressTextField->setText(QStringLiteral("0"));
    c.progressUi->progressTextField->show();
    c.doProgressPanel(title);
}

// The list elements of the selected rows in ascending row order, or of every row in display order.
std::vector<int> listElements(const VelloranController& c, bool all)
{
    std::vector<int> elements;
    if (all) {
        for (int row = 0; row < int(c.resultRows.size()); ++row) elements.push_back(c.resultIndexForRow(row));
    } else {
        // A selected row that maps to no list element (a negative index) is left out.
        for (int row : c.selectedTableRows())
            if (const int element = c.resultIndexForRow(row); element >= 0) elements.push_back(element);
    }
    return elements;
}

// Ends the read transaction a save walked in, whatever became of it.
void endReadTransaction(VelloranController& c)
{
    // Autocommit on means no transaction is open, because BEGIN failed or it already ended, so
    // there is nothing to end.
    if (sqlite3_get_autocommit(c.archiveDb.handle())) return;
    // A ROLLBACK follows only when COMMIT failed and left the transaction open, so the connection
    // is not left inside it for the next operation.
    if (c.archiveDb.exec(QStringLiteral("COMMIT TRANSACTION;")) != SQLITE_OK &&
        !sqlite3_get_autocommit(c.archiveDb.handle()))
        c.archiveDb.exec(QStringLiteral("ROLLBACK"));
}

}  // namespace

void VelloranController::getPath()
{
    SavePanelOptions options;
    options.proposedName = QStringLiteral("untitled.txt");
    // An empty savePath stands for a cancelled panel; every caller checks it before opening the
    // file.
    savePath = choosePathBeforeWork(options, storePanel);
}

void VelloranController::saveList()
{
    getPath();
    if (savePath.isEmpty()) return;
    ExportFile file;
    if (!file.open(savePath)) {
        openFailureAlert(*this, savePath);
        return;
    }
    // The search condition heads the file, then a blank line; each listed row follows as
    // tab-separated fields passed through nonLossyAscii.
    file.write(searchWhere.toUtf8() + "\n\n");
    const QChar tab = QLatin1Char('\t');
    for (int element : listElements(*this, true)) {
        const Emailrow& r = resultRows[size_t(element)];
        const QString line = QString::number(r.emailID) + tab + r.emailDate + tab + r.emailFrom + tab + r.emailTo +
                             tab + r.emailSubject + tab + r.emailMailbox + QLatin1Char('\n');
        // After a failed write no further rows are written; the result of close decides whether
        // the save is reported as failed.
        if (!file.write(nonLossyAscii(line))) break;
    }
    if (!file.close()) {
        reportExportWriteFailure(savePath);
        return;
    }
    platform().alert(QStringLiteral("List has been saved"), QStringLiteral("This list has been saved to %1.").arg(savePath),
                     AlertStyle::Informational, {QStringLiteral("OK")});
}

namespace {

// Asks for the file to save into and makes it, then shows the progress panel; false after a cancel or when
// the file cannot be made (told to the user).
bool startSaving(VelloranController& c, ExportFile& file)
{
    c.getPath();
    if (c.savePath.isEmpty()) return false;
    if (!file.open(c.savePath)) {
        openFailureAlert(c, c.savePath);
        return false;
    }
    startProgress(c, QStringLiteral("Saving..."));
    return true;
}

// saveSelected and saveAll: every message's text block and attachment names in one UTF-16LE file.
void saveMessageTexts(VelloranController& c, bool all)
{
    // Reset before asking so that a Cancel leaves it 0; it becomes 1 only once the file is open,
    // and every way out sets it back to 0.
    c.stripQuotedReplies = 0;
    const int answer = c.askBeforeWork(
        QStringLiteral("Strip Quoted Messages"),
        QStringLiteral("Do you want to, as much as possible, strip out any quoted messages in reply emails?"),
        {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")});
    // The answer is the index of the button: 0 Yes, 1 No, 2 Cancel.
    if (answer == 2) return;
    ExportFile file;
    if (!startSaving(c, file)) return;
    // One read transaction over the whole walk; it is ended on every way out.
    c.archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    if (answer == 0) c.stripQuotedReplies = 1;

    // Common exit for a failed query: the read transaction is ended first, then the alert; the
    // file is closed holding what was written so far, and the panel and strip flag are undone.
    auto fail = [&](const QString& error) {
        endReadTransaction(c);
        sqlErrorAlert(c, error);
        file.close();
        c.closeProgressPanel();
        c.stripQuotedReplies = 0;
    };

    MessageQuery message(c.archiveDb, kMessageQuery);
    MessageQuery names(c.archiveDb, kAttachmentNames);
    if (!message.ok() || !names.ok()) {
        fail(c.archiveDb.errorText());
        return;
    }
    // One byte-order mark for the whole file, then every piece in the same encoding.
    file.write("\xFF\xFE");
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    const QString pieceEnd = QStringLiteral("\n\n");
    int n = 0;
    for (int element : listElements(c, all)) {
        if (file.failed()) break;
        const Emailrow& r = c.resultRows[size_t(element)];
        // bodyText is what gets written after the queries, so it is cleared first: when no row
        // comes back, the message adds only the blank line, not the previous message's text.
        c.listDate = QString(r.emailDate).remove(QLatin1Char('*'));
        c.bodyText.clear();
        if (message.run(r.emailID, [](const Statement& s) { formatEmailRow(StatementRow(s).row); }) != SQLITE_OK) {
            fail(message.lastError());
            return;
        }
        QStringList attachmentNames;
        if (names.run(r.emailID, [&](const Statement& s) { attachmentNames << columnText(StatementRow(s).row, 0); }) !=
            SQLITE_OK) {
            fail(names.lastError());
            return;
        }
        c.doProgressCount(n++, 10);
        // Each message's text, then each attachment name, each followed by a blank line, goes in
        // as UTF-16LE behind the one mark.
        file.write(QByteArray(utf16.encode(c.bodyText + pieceEnd)));
        for (const QString& name : attachmentNames) file.write(QByteArray(utf16.encode(name + pieceEnd)));
    }
    // The transaction is ended and the flag reset before closing, and the panel is closed before
    // any alert is shown.
    endReadTransaction(c);
    c.stripQuotedReplies = 0;
    const bool written = file.close();
    c.closeProgressPanel();
    // Told only once the file is whole on disk.
    if (!written) {
        c.reportExportWriteFailure(c.savePath);
        return;
    }
    const QString kind = QStringLiteral("text file");
    if (all)
        c.platform().alert(QStringLiteral("The email in the list has been saved"),
                           QStringLiteral("The email in the list has been saved to the %1 %2.").arg(kind, c.savePath),
                           AlertStyle::Informational, {QStringLiteral("OK")});
    else
        c.platform().alert(QStringLiteral("Email has been saved"),
                           QStringLiteral("The email in this list has been saved to the %1 %2.").arg(kind, c.savePath),
                           AlertStyle::Informational, {QStringLiteral("OK")});
}

// saveOrigSelected and saveOrigAll: each raw source as its stored bytes, followed by a blank line.
void saveRawSources(VelloranController& c, bool all)
{
    ExportFile file;
    if (!startSaving(c, file)) return;
    c.archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    MessageQuery raw(c.archiveDb, kRawSource);
    auto fail = [&](const QString& error) {
        endReadTransaction(c);
        sqlErrorAlert(c, error);
        file.close();
        c.closeProgressPanel();
    };
    if (!raw.ok()) {
        fail(c.archiveDb.errorText());
        return;
    }
    // written counts sources actually written; position counts every list element walked, missing
    // and empty sources included. Saving all shows progress by position, a selection by written.
    int written = 0;
    int position = 0;
    for (int element : listElements(c, all)) {
        if (file.failed()) break;
        const int rc = raw.run(c.resultRows[size_t(element)].emailID, [&](const Statement& s) {
            const void* bytes = sqlite3_column_blob(s.get(), 0);
            const int size = sqlite3_column_bytes(s.get(), 0);
            // A NULL or empty source writes nothing, not even its blank line, and is not counted
            // in written.
            if (!bytes || size == 0) return;
            c.doProgressCount(all ? position : written, 10);
            file.write(QByteArrayView(static_cast<const char*>(bytes), size));
            file.write("\n\n");
            ++written;
        });
        if (rc != SQLITE_OK) {
            fail(raw.lastError());
            return;
        }
        ++position;
    }
    endReadTransaction(c);
    const bool whole = file.close();
    c.closeProgressPanel();
    if (!whole) {
        c.reportExportWriteFailure(c.savePath);
        return;
    }
    c.platform().alert(QStringLiteral("Raw source email has been saved"),
                       QStringLiteral("The raw source email in the list has been saved to the %1 %2.")
                           .arg(QStringLiteral("text file"), c.savePath),
                       AlertStyle::Informational, {QStringLiteral("OK")});
}

// The bytes an attachment row stands for: text as stored (encode_fld 0), its stored bytes (2 or more, at
// most that many), a single stored byte (a one-byte attachment), or older Base64 text (1). False when a
// write failed.
bool writeAttachment(QFile& out, int encoding, const char* content, int size)
{
    // Base64 decoding is taken for every encoding below 2 other than 0, negative values included,
    // unless the blob is a single byte: encoding 1 with 40 bytes is decoded, encoding 1 with 1
    // byte is written as that byte.
    if (encoding != 0 && encoding < 2 && size != 1) {
        // fromRawData wraps the blob without copying it, so the decode must finish while the
        // statement still holds this row.
        QByteArray text = QByteArray::fromRawData(content, size);
        QBuffer in(&text);
        in.open(QIODevice::ReadOnly);
        decodeBase64File(in, out);
        // The decoder's success is judged by the output file's error state alone.
        return out.error() == QFileDevice::NoError;
    }
    // With 2 or more the encoding caps the length: encoding 300 with 5000 stored bytes writes 300;
    // encoding 5000 with 300 bytes writes all 300.
    const qint64 length = encoding >= 2 ? qMin(encoding, size) : size;
    return out.write(content, length) == length;
}

}  // namespace

void VelloranController::saveSelected() { saveMessageTexts(*this, false); }
void VelloranController::saveAll() { saveMessageTexts(*this, true); }
void VelloranController::saveOrigSelected() { saveRawSources(*this, false); }
void VelloranController::saveOrigAll() { saveRawSources(*this, true); }

void VelloranController::saveAllAttachments()
{
    OpenPanelOptions options;
    options.title = QStringLiteral("Save Attachments");
    options.prompt = QStringLiteral("Choose");
    options.chooseFiles = false;
    options.chooseFolders = true;
    options.multiple = false;
    const QStringList chosen = choosePathsBeforeWork(options, storePanel);
    // A cancel or an empty path returns before the progress panel is shown.
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    const QString folder = chosen.first();

    startProgress(*this, QStringLiteral("Saving Attachments..."));
    MessageQuery attachments(archiveDb, kAttachments);
    if (!attachments.ok()) {
        closeProgressPanel();
        sqlErrorAlert(*this, archiveDb.errorText());
        return;
    }
    int written = 0;
    attachmentCount = 0;
    for (int element : listElements(*this, false)) {
        const int id = resultRows[size_t(element)].emailID;
        attachmentCount = 0;
        QString failedPath;
        bool writeFailed = false;
        const int rc = attachments.run(id, [&](const Statement& s) {
            // Every row is counted, including ones skipped as HTML versions or after a failure.
            ++attachmentCount;
            // After the first failure the remaining rows of this message are only counted; the
            // walk ends once this message is done.
            if (!failedPath.isEmpty()) return;
            const StatementRow row(s, 3);
            const QString attachmentName = columnText(row.row, 1);
            if (isSavedHtmlVersionName(attachmentName)) return;
            // The stored name is mail's: it becomes one component of a path inside the chosen folder.
            const QString path =
                freeFilePath(folder, QStringLiteral("%1_").arg(id) + safeFileComponent(attachmentName));
            // Each file name starts with the message id and an underscore, e.g. "42_" for id 42,
            // so same-named attachments of different messages get different names.
            QFile out(path);
            // NewOnly makes the open fail rather than overwrite an existing file; such a failure
            // is reported as an open failure, not a write failure.
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                failedPath = path;
                return;
            }
            const char* content = static_cast<const char*>(sqlite3_column_blob(s.get(), 3));
            bool whole = writeAttachment(out, columnInteger(row.row, 2), content, sqlite3_column_bytes(s.get(), 3));
            // flush runs even after a failed write and both must succeed; the error state after
            // close is checked too, so a failure while closing also counts.
            whole = out.flush() && whole;
            out.close();
            if (!whole || out.error() != QFileDevice::NoError) {
                failedPath = path;
                writeFailed = true;
                return;
            }
            // written is raised before the call, so the count shown is the number of files written
            // so far.
            doProgressCount(++written, 1);
        });
        // A query error is reported ahead of any file failure in the same message.
        if (rc != SQLITE_OK) {
            closeProgressPanel();
            sqlErrorAlert(*this, attachments.lastError());
            return;
        }
        // writeFailed tells a partly written file from one that could not be created, and picks
        // the alert.
        if (!failedPath.isEmpty()) {
            closeProgressPanel();
            if (writeFailed) reportExportWriteFailure(failedPath);
            else openFailureAlert(*this, failedPath);
            return;
        }
    }
    closeProgressPanel();
    if (attachmentCount != 0)
        platform().alert(QStringLiteral("Attachments Saved"), QStringLiteral("The attachments have been saved."),
                         AlertStyle::Informational, {QStringLiteral("OK")});
}
