#include "shell/VelloranController.h"

#include "browse/ResultsModel.h"
#include "ui_storePanel.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <unordered_set>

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
    if (!selection || !selection->model()) return rows;
    // The table selects whole rows: each range spans every column, and is read as its run of rows. Asking the
    // selection row by row (selectedRows) takes seconds for a list of a few hundred thousand selected at once.
    const int lastColumn = selection->model()->columnCount() - 1;
    std::vector<std::pair<int, int>> runs;
    for (const QItemSelectionRange& range : selection->selection()) {
        if (!range.isValid() || range.parent().isValid()) continue;
        if (range.left() != 0 || range.right() != lastColumn) {
            // Cells selected some other way: each row counts when all its columns are selected.
            for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
            std::sort(rows.begin(), rows.end());
            return rows;
        }
        runs.emplace_back(range.top(), range.bottom());
    }
    // Runs may overlap: each row is taken once, in order.
    std::sort(runs.begin(), runs.end());
    int next = 0;  // the first row not taken yet
    for (const auto& [top, bottom] : runs) {
        for (int row = std::max(top, next); row <= bottom; ++row) rows.push_back(row);
        next = std::max(next, bottom + 1);
    }
    return rows;
}

VelloranController::TableSelection VelloranController::selectedMessages() const
{
    TableSelection kept;
    for (int row : selectedTableRows())
        if (const int element = resultIndexForRow(row); element >= 0)
            kept.ids.push_back(resultRows[size_t(element)].emailID);
    const QModelIndex current = storeUi->storeTableView->currentIndex();
    // The row the view shows; with none selected, the table's current row, so the keyboard goes on from it.
    const int row = kept.ids.empty() ? current.row() : selectedTableRow();
    if (const int element = resultIndexForRow(row); element >= 0) {
        kept.hasCurrent = true;
        kept.currentId = resultRows[size_t(element)].emailID;
        kept.currentColumn = std::max(current.column(), 0);
    }
    return kept;
}

void VelloranController::selectMessages(const TableSelection& kept)
{
    QItemSelectionModel* selection = storeUi->storeTableView->selectionModel();
    if (!selection) return;
    const std::unordered_set<int> ids(kept.ids.begin(), kept.ids.end());
    const int count = int(resultRows.size());
    const int lastColumn = resultsModel->columnCount() - 1;
    // One range per run of adjacent rows: a whole list selected is one range, however long.
    QItemSelection rows;
    int runStart = -1;
    int currentRow = -1;
    for (int row = 0; row <= count; ++row) {
        const int id = row < count ? resultRows[size_t(resultIndexForRow(row))].emailID : 0;
        const bool selected = row < count && ids.count(id) != 0;
        if (selected && runStart < 0) runStart = row;
        if (!selected && runStart >= 0) {
            rows.select(resultsModel->index(runStart, 0), resultsModel->index(row - 1, lastColumn));
            runStart = -1;
        }
        if (row < count && kept.hasCurrent && currentRow < 0 && id == kept.currentId) currentRow = row;
    }
    keepingSelection = true;
    selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (currentRow >= 0)
        selection->setCurrentIndex(resultsModel->index(currentRow, kept.currentColumn), QItemSelectionModel::NoUpdate);
    keepingSelection = false;
}
