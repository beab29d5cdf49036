#include "archiving/SourcesTableModel.h"

SourcesModel::SourcesModel(RowList rows, QObject* parent) : QAbstractTableModel(parent), rows_(std::move(rows))
{
    shownRows_ = int(rows_().size());
}

int SourcesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int SourcesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant SourcesModel::data(const QModelIndex& index, int role) const
{
    const std::vector<AcctsRow>& rows = rows_();
    if (!index.isValid() || index.row() >= int(rows.size())) return {};
    const AcctsRow& row = rows[size_t(index.row())];
    if (index.column() == 0 && role == Qt::CheckStateRole) return row.acctCheck ? Qt::Checked : Qt::Unchecked;
    if (index.column() == 1 && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) return row.acctDesc;
    return {};
}

Qt::ItemFlags SourcesModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool SourcesModel::setData(const QModelIndex& index, const QVariant&, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    if (index.row() >= int(rows_().size())) return false;
    emit checkToggled(index.row());
    return true;
}

void SourcesModel::reload()
{
    const int count = int(rows_().size());
    if (count != shownRows_) {
        beginResetModel();
        shownRows_ = count;
        endResetModel();
    } else if (count > 0) {
        emit dataChanged(index(0, 0), index(count - 1, 1));
    }
}
