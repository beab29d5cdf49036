/*
 * Reads and checks radio-matrix cells through each button's "row" and "column" properties. A null
 * group gives -1 or false.
 */
#include "shell/Matrix.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QVariant>

namespace {
int selectedProperty(const QButtonGroup* group, const char* name)
{
    const QAbstractButton* b = group ? group->checkedButton() : nullptr;
    return b ? b->property(name).toInt() : -1;
}
}  // namespace

int matrixSelectedRow(const QButtonGroup* group) { return selectedProperty(group, "row"); }
int matrixSelectedColumn(const QButtonGroup* group) { return selectedProperty(group, "column"); }

bool matrixSelectCell(QButtonGroup* group, int row, int column)
{
    if (!group) return false;
    for (QAbstractButton* b : group->buttons()) {
        // The first matching button wins. A button without the properties reads 0 for both, so it
        // matches cell (0, 0).
        if (b->property("row").toInt() == row && b->property("column").toInt() == column) {
            b->setChecked(true);
            return true;
        }
    }
    return false;
}
