#pragma once
// The tag-rules table of the settings panel: the rule's check box (column "tagRuleCheck") and its description
// (column "tagRuleDesc") over the list of TagRulesRow that the controller owns.
#include "store/RowRecords.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

class TagRulesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using RowList = std::function<const std::vector<TagRulesRow>&()>;
    explicit TagRulesModel(RowList rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A click on a box leaves the rows alone: the owner hears of it through checkClicked and changes the rule.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Shows the rows as they are now; the view keeps its selection while the number of rows stays the same.
    void reload();

    // The column identifiers: the field of TagRulesRow that each column shows.
    static QString columnIdentifier(int column);

signals:
    void checkClicked(int row, bool checked);

private:
    RowList rows_;
    int shownRows_ = 0;
};
