#pragma once
// The sources table of the settings panel: a check box column and a text column over a list of AcctsRow that
// the controller owns (the account names or the mailbox paths, whichever the mode shows).
#include "store/RowRecords.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

class SourcesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using RowList = std::function<const std::vector<AcctsRow>&()>;
    explicit SourcesModel(RowList rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A click on a check box does not change the rows itself: it asks the owner through checkToggled.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Shows the rows as they are now; the view keeps its selection while the number of rows stays the same.
    void reload();

signals:
    void checkToggled(int row);

private:
    RowList rows_;
    int shownRows_ = 0;  // what the view was last told
};
