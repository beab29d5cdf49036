#pragma once
// Property lists (XML or binary) as QVariant trees: maps, lists, strings, integers, reals, booleans, data, dates.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace PropertyList {
// Parses XML or binary plist bytes. ok is false when the bytes are not a property list.
QVariant parse(const QByteArray& bytes, bool* ok = nullptr);
QVariant readFile(const QString& path, bool* ok = nullptr);
// Strings and keys lose the characters that XML 1.0 does not allow (control characters other than tab, line
// feed and carriage return, U+FFFE, U+FFFF), so that every XML reader reads the file.
QByteArray toXml(const QVariant& value);
bool writeXmlFile(const QString& path, const QVariant& value);
// The text without the characters that an XML property list cannot hold.
QString xmlText(const QString& text);
}
