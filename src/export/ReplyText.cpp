/*
 * Builds the subject, sender, body and forward texts handed to the mail program from stored
 * fields; each function works on a copy of its input and returns a new string, with no state kept
 * between calls.
 */
#include "export/ReplyText.h"

QString replyBody(const QString& date, const QString& body)
{
    QString quoted = body;
    quoted.remove(u'\\');
    quoted.replace(u'\n', QStringLiteral("\n> "));
    return QStringLiteral("\n\n\nMessage received ") + date + QStringLiteral(":\n\n> ") + quoted;
}

QString replySubject(const QString& subject)
{
    // The length check keeps a bare "re:" from counting: "Re: x" stays as it is, while "Re:"
    // becomes "Re: Re:".
    if (subject.size() >= 4 && subject.left(3).compare(QStringLiteral("re:"), Qt::CaseInsensitive) == 0) return subject;
    return QStringLiteral("Re: ") + subject;
}

QString replySender(const QString& to)
{
    QString sender = to;
    const qsizetype comma = sender.indexOf(u',');
    // The comma cut comes first: "a;b, c" becomes "a;b", then "a".
    if (comma >= 0) sender.truncate(comma);
    const qsizetype semicolon = sender.indexOf(u';');
    if (semicolon >= 0) sender.truncate(semicolon);
    sender.remove(u'\\');
    qsizetype start = 0;
    while (start < sender.size() && sender[start] == u' ') ++start;
    return sender.mid(start);
}

QString forwardContent(const QString& textBlock, int id)
{
    QString content = textBlock;
    const QString idLine = QStringLiteral("ID: %1\n").arg(id);
    const qsizetype at = content.indexOf(idLine);
    if (at >= 0) content.remove(at, idLine.size());
    const qsizetype attachments = content.indexOf(QStringLiteral("ATTACHMENTS:"));
    if (attachments >= 0) content.truncate(attachments);
    content.remove(u'\\');
    return QStringLiteral("\n\n\nBegin forwarded message:\n\n") + content;
}
