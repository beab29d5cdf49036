/*
 * Serves the sources table from the row list that RowList returns on each call, so every query
 * reads the controller's current rows. Rows that LeftOut marks show unticked, are disabled and
 * refuse edits.
 */
#include "archiving/SourcesTableModel.h"

// The base is built first, so the lambda copies `rows` before it is moved into rows_.
SourcesModel::SourcesModel(RowList rows, LeftOut leftOut, QObject* parent)
    : CheckedRowsModel([rows] { return int(rows().size()); }, parent), rows_(std::move(rows)),
      leftOut_(std::move(leftOut))
{
}

QVariant SourcesModel::data(const QModelIndex& index, int role) const
{
    const std::vector<AcctsRow>& rows = rows_();
    if (!index.isValid() || index.row() >= int(rows.size())) return {};
    const AcctsRow& row = rows[size_t(index.row())];
    // A ticked row still shows unticked while it is left out.
    if (index.column() == 0 && role == Qt::CheckStateRole)
        return row.acctCheck && !leftOut_(index.row()) ? Qt::Checked : Qt::Unchecked;
    if (index.column() == 0 && role == Qt::AccessibleTextRole) return row.acctDesc;  // the box says whose it is
    if (index.column() == 1 && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) return row.acctDesc;
    return {};
}

Qt::ItemFlags SourcesModel::flags(const QModelIndex& index) const
{
    if (index.isValid() && index.row() < int(rows_().size()) && leftOut_(index.row())) return Qt::NoItemFlags;
    return CheckedRowsModel::flags(index);
}

bool SourcesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Left-out rows reject a tick even from code that ignores the flags.
    if (index.isValid() && index.row() < int(rows_().size()) && leftOut_(index.row())) return false;
    return CheckedRowsModel::setData(index, value, role);
}
