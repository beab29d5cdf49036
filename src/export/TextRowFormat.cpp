/*
 * Turns database rows into the lines of the tab and comma exports: tabField and commaField rewrite
 * one value, joinedRow applies one of them to every column and puts the separator between columns,
 * and the header functions give the matching first line.
 */
#include "export/TextRowFormat.h"

#include "store/RowCallbacks.h"

// Takes its text by value and edits that copy in place: "a\tb\r\n" gives "a b" followed by two
// vertical tabs, so a record stays on one line.
QString tabField(QString out)
{
    for (QChar& c : out) {
        if (c == u'\t') c = u' ';
        else if (c == u'\r' || c == u'\n') c = QChar(0x0B);
    }
    return out;
}

QString commaField(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    // The text is copied only when it holds a quote, e.g. a"b becomes "a""b".
    if (text.contains(u'"')) out += QString(text).replace(u'"', QStringLiteral("\"\""));
    else out += text;
    out += u'"';
    return out;
}

namespace {

template <class Field>
QString joinedRow(const Row& row, QChar separator, Field field)
{
    QString line;
    for (int i = 0; i < row.count; ++i) {
        // The separator goes before every column but the first, so a row with no columns gives the
        // empty text.
        if (i > 0) line += separator;
        line += field(columnText(row, i));
    }
    return line;
}

}  // namespace

QString formatTabRow(const Row& row) { return joinedRow(row, u'\t', tabField); }
QString formatCommaRow(const Row& row) { return joinedRow(row, u',', commaField); }

QString tabHeader(bool rawSource)
{
    return rawSource ? QStringLiteral("id\tdatetime\tfrom\tto\tsubject\tmailto\tmailbox\tbody\tnumattach\trawsource\n")
                     : QStringLiteral("id\tdatetime\tfrom\tto\tsubject\tmailto\tmailbox\tbody\tnumattach\n");
}

QString commaHeader(bool rawSource)
{
    return rawSource ? QStringLiteral("id,datetime,from,to,subject,mailto,mailbox,body,numattach,rawsource\n")
                     : QStringLiteral("id,datetime,from,to,subject,mailto,mailbox,body,numattach\n");
}
