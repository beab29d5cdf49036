#include "browse/ResultsModel.h"

#include "browse/MessageView.h"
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
    const QString field = emailRowField(c_.resultRows[size_t(element)], columnIds()[index.column()]);
    // Markup in a message's header is text: as a tip's rich text it would load the images it names from disk.
    if (role == Qt::ToolTipRole) return plainTip(field);
    // A cell shows a few hundred characters: eliding a header line of megabytes would hold each paint for seconds.
    return role == Qt::DisplayRole ? withLongLinesCut(field) : field;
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
