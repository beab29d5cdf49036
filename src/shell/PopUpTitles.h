#pragma once
// Pop-ups whose items are titles: choosing one by its title, and the year lists of the date sheets.
#include <QString>

class QComboBox;

// Selects the item with this title, adding one when there is none.
void selectTitle(QComboBox* box, const QString& title);
// Adds the years 1970 up to the year after thisYear that the pop-up does not hold yet (one may have been set
// from a stored date), after whatever it holds ("All").
void fillYears(QComboBox* box, int thisYear);
