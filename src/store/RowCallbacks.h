#pragma once
// The shared row callbacks of the archive: each takes one result row and writes into the controller's
// shared state (sharedController); each answers 0 so that the engine goes on.
#include "store/Sqlite.h"

#include <QByteArray>
#include <QString>

class QIODevice;

int singleValueCallback(const Row& row);     // column 0 into resultString ("0" for NULL)
int formatEmailRow(const Row& row);          // the message text block into bodyText
int categoriesCallback(const Row& row);      // every non-empty column appended to categoryList
int tagsRowCallback(const Row& row);         // the four tag texts
int collectAttachmentRow(const Row& row);    // one string per column into attachmentList

// A column's text up to its first zero byte: UTF-8 when valid, otherwise each byte taken as one Latin-1
// character. Empty for NULL and for a column the row does not have.
QString columnText(const Row& row, int i);
// A column read as a decimal integer: leading white space skipped, an optional sign, then the leading
// digits; 0 when there are none, held to the int range.
int columnInteger(const Row& row, int i);

// The message text block: "ID: ", "\nDATE: " ... "\nMAILBOX: ", "\n\n" and the body.
QString messageTextBlock(const QString& id, const QString& date, const QString& from, const QString& to,
                         const QString& subject, const QString& mailbox, const QString& body);
// Cuts a text block at the first recognised reply attribution line; answers the text unchanged otherwise.
QString stripQuotedReplies(const QString& text);

// Base64 of RFC 4648 with a line feed after every groupsPerLine complete four-character groups.
QByteArray base64Encode(const QByteArray& bytes, int groupsPerLine);
// Decodes Base64 text from in to out, skipping every character outside the alphabet.
void decodeBase64File(QIODevice& in, QIODevice& out);
