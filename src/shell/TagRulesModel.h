#pragma once
// The tag-rules table of the settings panel: the rule's check box (column "tagRuleCheck") and its description
// (column "tagRuleDesc") over the list of TagRulesRow that the controller owns.
#include "shell/CheckedRowsModel.h"
#include "store/RowRecords.h"

#include <vector>

class TagRulesModel : public CheckedRowsModel {
    Q_OBJECT
public:
    using RowList = std::function<const std::vector<TagRulesRow>&()>;
    explicit TagRulesModel(RowList rows, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The column identifiers: the field of TagRulesRow that each column shows.
    static QString columnIdentifier(int column);

private:
    RowList rows_;
};
