#pragma once
// A two-column table over rows the controller owns: a check box in column 0, a text in column 1. A click on a
// box leaves the rows alone: the owner hears of it through checkClicked and changes the row itself.
#include <QAbstractTableModel>

#include <functional>

class CheckedRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using RowCount = std::function<int()>;
    explicit CheckedRowsModel(RowCount count, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Shows the rows as they are now; the view keeps its selection while the number of rows stays the same.
    void reload();

signals:
    void checkClicked(int row, bool checked);

private:
    RowCount count_;
    int shownRows_ = 0;  // what the view was last told
};
