/*
 * Shows a two-column table whose row count comes from the owner's callback. Check-box clicks are
 * reported through checkClicked and never stored. reload compares the callback's count with
 * shownRows_ to choose between a full reset and a repaint of every cell.
 */
#include "shell/CheckedRowsModel.h"

CheckedRowsModel::CheckedRowsModel(RowCount count, QObject* parent)
    : QAbstractTableModel(parent), count_(std::move(count)), shownRows_(count_())
{
}

int CheckedRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int CheckedRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

Qt::ItemFlags CheckedRowsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CheckedRowsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    // A click on a row past the owner's present count is refused, because shownRows_ can still
    // hold an older, larger count until reload runs.
    if (index.row() >= count_()) return false;
    emit checkClicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void CheckedRowsModel::reload()
{
    const int count = count_();
    // A changed count needs a reset. With the same count, dataChanged repaints every cell and
    // keeps the selection. With zero rows nothing is sent.
    if (count != shownRows_) {
        beginResetModel();
        shownRows_ = count;
        endResetModel();
    } else if (count > 0) {
        emit dataChanged(index(0, 0), index(count - 1, 1));
    }
}
