// doAttachment: stores the attachments of the current message under its email row and lists their names.
#include "archiving/ArchiveWorker.h"
#include "archiving/KeptStatement.h"
#include "archiving/StoreStatements.h"

#include <exception>

namespace {

// A name or type ends at its first NUL, as the readers' C strings do.
QString upToNul(const QString& s)
{
    const qsizetype i = s.indexOf(QChar(0));
    return i < 0 ? s : s.left(i);
}

SqlValue textValue(const QString& s)
{
    QByteArray utf8 = s.toUtf8();
    if (utf8.isNull()) utf8 = QByteArray("");  // empty text, never SQL NULL
    return SqlValue::text(utf8);
}

// The HTML version of the body ("htmlversion.html") and other such parts stay out of the name list.
bool listsName(const QString& name)
{
    return !name.isEmpty() && !name.endsWith(QLatin1String("html")) && !name.endsWith(QLatin1String("etf"));
}

}  // namespace

void ArchiveWorker::doAttachment(qint64 emailId)
{
    for (const ParsedAttachment& a : msg.attachmentList) {
        try {
            QString name = upToNul(a.fileName);
            name.replace(QLatin1String("\\\""), QLatin1String("\""));
            name.remove(QLatin1Char('\n'));
            const QString type = upToNul(a.type).remove(QLatin1Char('\n'));

            if (listsName(name)) {
                if (!msg.attachNamesText.isEmpty()) msg.attachNamesText += QLatin1Char(',');
                msg.attachNamesText += name;
            }

            // The byte count tells readers how to take the content: 0 text, 1 text, 2 or more raw bytes.
            const KeptOutcome o = runKept(db, store_sql::insertAttachment,
                                          {emailId, textValue(type), textValue(name), qint64(a.content.size()),
                                           SqlValue::blob(a.content)});
            if (!o.prepared)
                storeLog(QStringLiteral("SQL error for attachment: %1").arg(msg.currentFilePath));
            else if (!o.ok())
                storeLog(QStringLiteral("SQL error for attachment: %1, %2").arg(o.error, msg.currentFilePath));
        } catch (const std::exception&) {
            // Only a failed allocation gets here; the other attachments are still stored.
            storeLog(QStringLiteral("doAttachment error: %1::%2::%3")
                         .arg(msg.dateString, msg.fromString, msg.toString));
        }
    }
}
