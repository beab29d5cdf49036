#pragma once
// The 7-bit text form of saved lists: ASCII stands for itself, a backslash is doubled, U+0080 to U+00FF
// become a backslash and three octal digits, every other UTF-16 unit a backslash, "u" and four lowercase
// hex digits. Nothing is lost: the form reads back to the same text.
#include <QByteArray>
#include <QString>

QByteArray nonLossyAscii(const QString& text);
