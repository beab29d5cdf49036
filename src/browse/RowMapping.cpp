#include "shell/VelloranController.h"

#include "ui_storePanel.h"

#include <QItemSelectionModel>

#include <algorithm>

int VelloranController::resultIndexForRow(int tableRow) const
{
    const int count = int(resultRows.size());
    if (tableRow < 0 || tableRow >= count) return -1;
    return sortDescending ? count - 1 - tableRow : tableRow;
}

std::vector<int> VelloranController::selectedTableRows() const
{
    std::vector<int> rows;
    const QItemSelectionModel* selection = storeUi->storeTableView->selectionModel();
    if (!selection) return rows;
    for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}
