#pragma once
// The mailto: link that hands a new message to the desktop's mail program. Pure text; nothing is run.
#include <QByteArray>
#include <QString>

// UTF-8, every byte but the unreserved characters and "@" percent-encoded, every line end as %0D%0A.
QByteArray mailtoEncoded(const QString& text);

// "mailto:" with the address (left out unless it holds "@"), then "?subject=" and "&body=". The body, and
// the subject too when the body alone cannot make room, is cut at a character boundary so that the whole
// link stays below maxBytes.
QByteArray mailtoUri(const QString& to, const QString& subject, const QString& body, qsizetype maxBytes = 100000);
