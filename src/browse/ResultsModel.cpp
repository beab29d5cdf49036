#include "browse/ResultsModel.h"

#include "shell/VelloranController.h"

namespace {

const QStringList titles = {QStringLiteral("Date"),    QStringLiteral("From"),    QStringLiteral("To"),
                            QStringLiteral("Subject"), QStringLiteral("Mailbox"), QStringLiteral("Attachments"),
                            QStringLiteral("ID")};

}  // namespace

ResultsModel::ResultsModel(VelloranController& controller, QObject* parent)
    : QAbstractTableModel(parent), c_(controller)
{
}

const QStringList& ResultsModel::columnIds()
{
    static const QStringList ids = {QStringLiteral("emailDate"),    QStringLiteral("emailFrom"),
                                    QStringLiteral("emailTo"),      QStringLiteral("emailSubject"),
                                    QStringLiteral("emailMailbox"), QStringLiteral("emailAtch"),
                                    QStringLiteral("emailID")};
    return ids;
}

int ResultsModel::columnOf(const QString& id) { return int(columnIds().indexOf(id)); }

int ResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(c_.resultRows.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columnIds().size()); }

QVariant ResultsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
    const int element = c_.resultIndexForRow(index.row());
    if (element < 0 || index.column() < 0 || index.column() >= columnIds().size()) return {};
    return emailRowField(c_.resultRows[size_t(element)], columnIds()[index.column()]);
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= titles.size()) return {};
    if (role == Qt::DisplayRole) return titles[section];
    return {};
}

void ResultsModel::reload()
{
    // Rows changed in place (tags, a sort) keep the table's selection, as the selected row numbers still
    // stand; a list of another length starts without one.
    const int rows = int(c_.resultRows.size());
    if (rows == shownRows_ && rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
        return;
    }
    beginResetModel();
    shownRows_ = rows;
    endResetModel();
}

QString emailRowField(const Emailrow& row, const QString& id)
{
    if (id == QLatin1String("emailID")) return QString::number(row.emailID);
    if (id == QLatin1String("emailAtch")) return QString::number(row.emailAtch);
    if (id == QLatin1String("emailDate")) return row.emailDate;
    if (id == QLatin1String("emailFrom")) return row.emailFrom;
    if (id == QLatin1String("emailTo")) return row.emailTo;
    if (id == QLatin1String("emailSubject")) return row.emailSubject;
    if (id == QLatin1String("emailMailbox")) return row.emailMailbox;
    return {};
}

SavedSearchesModel::SavedSearchesModel(VelloranController& controller, QObject* parent)
    : QAbstractTableModel(parent), c_(controller)
{
}

int SavedSearchesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(c_.savedSearchNames.size());
}

int SavedSearchesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant SavedSearchesModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= c_.savedSearchNames.size()) return {};
    return c_.savedSearchNames[index.row()];
}

void SavedSearchesModel::reload()
{
    beginResetModel();
    endResetModel();
}

TagRulesModel::TagRulesModel(VelloranController& controller, QObject* parent)
    : QAbstractTableModel(parent), c_(controller)
{
}

const QStringList& TagRulesModel::columnIds()
{
    static const QStringList ids = {QStringLiteral("tagRuleCheck"), QStringLiteral("tagRuleDesc")};
    return ids;
}

int TagRulesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(c_.tagRuleRows.size());
}

int TagRulesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TagRulesModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || size_t(index.row()) >= c_.tagRuleRows.size()) return {};
    const TagRulesRow& row = c_.tagRuleRows[size_t(index.row())];
    if (index.column() == 0 && role == Qt::CheckStateRole) return row.tagRuleCheck ? Qt::Checked : Qt::Unchecked;
    if (index.column() == 1 && role == Qt::DisplayRole) return row.tagRuleDesc;
    return {};
}

QVariant TagRulesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Active") : section == 1 ? QStringLiteral("Rule") : QVariant();
}

void TagRulesModel::reload()
{
    beginResetModel();
    endResetModel();
}
