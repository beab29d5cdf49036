#pragma once
// The texts of a reply or forward handed to the mail program. Pure functions.
#include <QString>

// "\n\n\nMessage received <date>:\n\n> " and the body with every backslash removed and "> " after every
// line feed.
QString replyBody(const QString& date, const QString& body);
// The subject as it is when it starts with "re:" (any case) and has at least 4 characters; else "Re: " first.
QString replySubject(const QString& subject);
// The first recipient of a To text (cut at "," then at ";"), backslashes and leading blanks removed.
QString replySender(const QString& to);
// The message text block without its "ID: <id>\n" line and from "ATTACHMENTS:" on, backslashes removed,
// after "\n\n\nBegin forwarded message:\n\n".
QString forwardContent(const QString& textBlock, int id);
