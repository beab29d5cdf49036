#pragma once
// A radio matrix is a QButtonGroup whose buttons carry their cell as the dynamic properties "row" and
// "column"; these helpers read and select cells by position.
class QButtonGroup;

int matrixSelectedRow(const QButtonGroup* group);     // -1 when nothing is selected
int matrixSelectedColumn(const QButtonGroup* group);  // -1 when nothing is selected
// Selects the cell; answers false (and leaves the selection) when the matrix has no such cell.
bool matrixSelectCell(QButtonGroup* group, int row, int column);
