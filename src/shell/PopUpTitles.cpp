/*
 * Helpers for combo boxes: selecting an item by its text, and filling a list of years while adding
 * only the entries that are missing.
 */
#include "shell/PopUpTitles.h"

#include <QComboBox>

void selectTitle(QComboBox* box, const QString& title)
{
    int i = box->findText(title);
    if (i < 0) {
        box->addItem(title);
        // addItem appends, so the new item is the last one.
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

void fillYears(QComboBox* box, int thisYear)
{
    for (int y = 1970; y <= thisYear + 1; ++y) {
        const QString year = QString::number(y);
        if (box->findText(year) < 0) box->addItem(year);
    }
}
