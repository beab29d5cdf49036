#pragma once
// The rules of the results list that need no window: the display date and the list view statement.
#include <QString>
#include <QStringList>

#include <vector>

struct Emailrow;

// The date a list row shows: the stored "%Y-%m-%d %H:%M:%S" text in the date order (0 year-month-day,
// 1 month-day-year, 2 day-month-year) with the separator (0 "-", 1 "/", 2 "."), "*" at the end when tagged.
QString displayDate(const QString& stored, int dateFormat, int separator, bool tagged);

// The integer an id text stands for: its leading decimal number, fraction dropped, 0 when there is none.
int idFromText(const QString& text);

// "CREATE VIEW listView<n> AS ... WHERE id IN (<ids>)" over the listed ids, each written as an integer.
QString listViewStatement(int n, const QStringList& ids);

// Sorts rows ascending by the column (an Emailrow field name), as the column's comparison orders them; rows
// with equal keys keep their order.
void sortResultRows(std::vector<Emailrow>& rows, const QString& columnId, int dateFormat);
