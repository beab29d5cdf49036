#pragma once
// The sources table of the settings panel: a check box column and a text column over a list of AcctsRow that
// the controller owns (the account names or the mailbox paths, whichever the mode shows).
#include "shell/CheckedRowsModel.h"
#include "store/RowRecords.h"

#include <vector>

class SourcesModel : public CheckedRowsModel {
    Q_OBJECT
public:
    using RowList = std::function<const std::vector<AcctsRow>&()>;
    // Whether a run passes over the row's source whatever its tick (a Trash or Junk mailbox the settings leave
    // out): the row shows unticked and cannot be ticked.
    using LeftOut = std::function<bool(int row)>;
    SourcesModel(RowList rows, LeftOut leftOut, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    RowList rows_;
    LeftOut leftOut_;
};
