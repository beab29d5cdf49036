#pragma once
// The fields of the tab- and comma-separated exports: one line (tab) or record (comma) per message.
// Pure text functions.
#include "store/Sqlite.h"

#include <QString>

// Tab file: every tab becomes a blank, every carriage return and line feed a vertical tab (0x0B).
QString tabField(QString text);
// Comma file: every double quote doubled, the whole text between double quotes.
QString commaField(const QString& text);

// The columns of a row joined by the file's separator, each by the field rule; NULL gives the empty text.
// Columns are read as UTF-8 text (one character per byte where they are not UTF-8).
QString formatTabRow(const Row& row);
QString formatCommaRow(const Row& row);

// The header lines, with or without the raw-source column.
QString tabHeader(bool rawSource);
QString commaHeader(bool rawSource);
