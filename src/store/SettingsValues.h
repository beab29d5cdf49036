#pragma once
// How the settings stores read and write single values: numbers typed or stored as text, and names that go
// into the settings lists; and what is said when another program's lock stops a save.
#include <QLocale>
#include <QString>

#include <optional>

// The integer at the start of a text: leading blanks, an optional sign and digits; 0 when the text does not
// start with a number; clamped to the int range.
int leadingInteger(const char* text);
int leadingInteger(const QString& text);

// The number at the start of a text, as a size is typed: leading blanks, digits and a fraction after "." or
// the locale's decimal point ("2 MB" is 2, "1,6" is 1.6 where a comma is the decimal point); none when the
// text does not start with one.
std::optional<double> leadingNumber(const QString& text, const QLocale& locale = QLocale());

// The text that tells that another program holds the archive at path, followed by what that means here.
QString busyDatabaseText(const QString& path, const QString& consequence);

// The stored form of a settings name: a backslash-quote pair stands for a plain quote; all else is kept.
QString settingsQuoted(const QString& text);
