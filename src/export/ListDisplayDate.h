#pragma once
// The date a results-list row shows for a stored date text, by the preferences dateFormat (0 year-month-day,
// 1 month-day-year, 2 day-month-year) and separator (0 "-", 1 "/", 2 "."), with "*" for a tagged message.
#include <QString>

QString listDisplayDate(const QString& stored, int dateFormat, int separator, bool tagged);
