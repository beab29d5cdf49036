#pragma once
// Property lists (XML or binary) as QVariant trees: maps, lists, strings, integers, reals, booleans, data, dates.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace PropertyList {
// Parses XML or binary plist bytes. ok is false when the bytes are not a property list.
QVariant parse(const QByteArray& bytes, bool* ok = nullptr);
QVariant readFile(const QString& path, bool* ok = nullptr);
QByteArray toXml(const QVariant& value);
bool writeXmlFile(const QString& path, const QVariant& value);
}
