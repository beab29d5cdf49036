// Reply and forward: the selected message of the results list goes to the mail program as a new message.
// Nothing is sent from here; the user finishes the message there.
#include "export/ReplyText.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

#include <cstdio>

namespace {

// The one selected list element, or -1 with none or several selected.
int selectedElement(const VelloranController& c)
{
    if (c.resultRows.empty()) return -1;
    const std::vector<int> rows = c.selectedTableRows();
    return rows.size() == 1 ? c.resultIndexForRow(rows.front()) : -1;
}

}  // namespace

void VelloranController::replyToEmail()
{
    const int element = selectedElement(*this);
    if (element < 0) return;
    const int id = resultRows[size_t(element)].emailID;

    QString date, mailto, from, body, subject, to;
    const int rc = archiveDb.exec(
        QStringLiteral("SELECT date_fld,mailto,from_fld,body_fld,subj_fld,to_fld FROM email WHERE id=?"),
        [&](const Row& row) {
            date = columnText(row, 0);
            mailto = columnText(row, 1);
            from = columnText(row, 2);
            body = columnText(row, 3);
            subject = columnText(row, 4);
            to = columnText(row, 5);
            return 0;
        },
        {id});
    if (rc != SQLITE_OK) std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());

    // The attachment rows are read as before; the mail program gets no attachments.
    QStringList attachments;
    if (archiveDb.exec(QStringLiteral("SELECT type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=?"),
                       [&](const Row& row) {
                           attachments.append(columnText(row, 1));
                           return 0;
                       },
                       {id})
        != SQLITE_OK) {
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()),
                         AlertStyle::Critical, {QStringLiteral("OK")}, storePanel);
        return;
    }
    sendEmailWithMail(mailto.isEmpty() ? from : mailto, replySubject(subject), replySender(to), attachments,
                      replyBody(date, body));
}

void VelloranController::sendEmailWithMail(const QString& to, const QString& subject, const QString& sender,
                                           const QStringList&, const QString& body)
{
    platform().composeMail(to, sender, subject, body);
}

void VelloranController::forwardEmail()
{
    const int element = selectedElement(*this);
    if (element < 0) return;
    const Emailrow& listed = resultRows[size_t(element)];
    const int id = listed.emailID;

    // The text block as the message view shows it, rendered here from the archive: the shared view text
    // may have been replaced since by another operation.
    QString block, subject;
    const int rc = archiveDb.exec(
        QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox "
                       "END),body_fld,numAttach FROM email WHERE id=?"),
        [&](const Row& row) {
            QString date = listed.emailDate;
            date.remove(u'*');
            block = messageTextBlock(columnText(row, 0), row.isNull(1) ? QString() : date, columnText(row, 2),
                                     columnText(row, 3), columnText(row, 4), columnText(row, 5), columnText(row, 6));
            subject = columnText(row, 4);
            return 0;
        },
        {id});
    if (rc != SQLITE_OK) std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());
    platform().composeMail(QString(), QString(), QStringLiteral("Fwd: ") + subject, forwardContent(block, id));
}
