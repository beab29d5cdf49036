#include "shell/TagRulesModel.h"

TagRulesModel::TagRulesModel(RowList rows, QObject* parent) : QAbstractTableModel(parent), rows_(std::move(rows))
{
    shownRows_ = int(rows_().size());
}

QString TagRulesModel::columnIdentifier(int column)
{
    return column == 0 ? QStringLiteral("tagRuleCheck") : QStringLiteral("tagRuleDesc");
}

int TagRulesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int TagRulesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TagRulesModel::data(const QModelIndex& index, int role) const
{
    const std::vector<TagRulesRow>& rows = rows_();
    if (!index.isValid() || index.row() >= int(rows.size())) return {};
    const TagRulesRow& row = rows[size_t(index.row())];
    if (columnIdentifier(index.column()) == QLatin1String("tagRuleCheck")) {
        if (role == Qt::CheckStateRole) return row.tagRuleCheck ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole) return row.tagRuleDesc;  // the box is named by its rule
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.tagRuleDesc;
    return {};
}

QVariant TagRulesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Active") : QStringLiteral("Rule");
}

Qt::ItemFlags TagRulesModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TagRulesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    if (index.row() >= int(rows_().size())) return false;
    emit checkClicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void TagRulesModel::reload()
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
