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
    explicit SourcesModel(RowList rows, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    RowList rows_;
};
