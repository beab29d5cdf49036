#pragma once
// The results table's model: a view over the controller's resultRows through the row mapping. It holds no
// rows of its own; whoever changes resultRows calls VelloranController::reloadResultsTable(), which resets it.
#include <QAbstractTableModel>
#include <QStringList>

class VelloranController;
struct Emailrow;

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultsModel(VelloranController& controller, QObject* parent = nullptr);

    // The column identifiers, in display order: the Emailrow field names.
    static const QStringList& columnIds();
    static int columnOf(const QString& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Every change of the rows: the table shows them anew.
    void reload();

private:
    VelloranController& c_;
    int shownRows_ = 0;
};

// The cell text of one row under a column identifier; empty for an unknown identifier.
QString emailRowField(const Emailrow& row, const QString& columnId);
