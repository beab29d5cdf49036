/*
 * Serves the controller's tag rules to the settings table. It never copies the rows: the row count
 * given to the base class and every data() call read the list through the same accessor, so a
 * change shows as soon as the view asks again. Column 0 gives the check state and column 1 gives
 * the description.
 */
#include "shell/TagRulesModel.h"

// The accessor is captured by value in the count lambda and is also kept in rows_, so the row
// count and the cell data always read the same list.
TagRulesModel::TagRulesModel(RowList rows, QObject* parent)
    : CheckedRowsModel([rows] { return int(rows().size()); }, parent), rows_(std::move(rows))
{
}

QString TagRulesModel::columnIdentifier(int column)
{
    // Any column other than 0, not only column 1, maps to the description.
    return column == 0 ? QStringLiteral("tagRuleCheck") : QStringLiteral("tagRuleDesc");
}

QVariant TagRulesModel::data(const QModelIndex& index, int role) const
{
    const std::vector<TagRulesRow>& rows = rows_();
    // A row past the end of the list answers nothing. This happens when the list has shrunk before
    // the view has been reloaded.
    if (!index.isValid() || index.row() >= int(rows.size())) return {};
    const TagRulesRow& row = rows[size_t(index.row())];
    if (columnIdentifier(index.column()) == QLatin1String("tagRuleCheck")) {
        if (role == Qt::CheckStateRole) return row.tagRuleCheck ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole) return row.tagRuleDesc;  // the box is named by its rule
        return {};
    }
    // The description is also the tooltip, so text cut off by the column can still be read in
    // full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.tagRuleDesc;
    return {};
}

QVariant TagRulesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Only horizontal display headers are answered: "Active" over section 0 and "Rule" over every
    // other section.
    return section == 0 ? QStringLiteral("Active") : QStringLiteral("Rule");
}
