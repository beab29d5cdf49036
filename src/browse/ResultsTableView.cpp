#include "browse/ResultsTableView.h"

#include "browse/ResultsAccessibility.h"

#include <QAccessible>
#include <QItemSelection>

namespace {

// The first index QItemSelection::indexes() would give: ranges in order, each row by row, skipping cells that
// cannot be selected; found without making the others.
QModelIndex firstSelectableIndex(const QItemSelection& selection)
{
    for (const QItemSelectionRange& range : selection) {
        const QAbstractItemModel* model = range.model();
        if (!range.isValid() || !model) continue;
        const QModelIndex topLeft = range.topLeft();
        for (int row = topLeft.row(); row <= range.bottom(); ++row) {
            for (int column = topLeft.column(); column <= range.right(); ++column) {
                const QModelIndex index = topLeft.sibling(row, column);
                const Qt::ItemFlags flags = model->flags(index);
                if ((flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled)) return index;
            }
        }
    }
    return {};
}

}  // namespace

QList<SelectionNotice> selectionNotices(const QTableView* view, const QItemSelection& selected,
                                        const QItemSelection& deselected)
{
    QList<SelectionNotice> notices;
    if (const QModelIndex first = firstSelectableIndex(selected); first.isValid())
        notices.append({QAccessible::SelectionAdd, resultsAccessibleChild(view, first.row(), first.column())});
    if (const QModelIndex first = firstSelectableIndex(deselected); first.isValid())
        notices.append({QAccessible::SelectionRemove, resultsAccessibleChild(view, first.row(), first.column())});
    return notices;
}

void ResultsTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (QAccessible::isActive()) {
        for (const SelectionNotice& notice : selectionNotices(this, selected, deselected)) {
            QAccessibleEvent event(this, notice.type);
            event.setChild(notice.child);
            QAccessible::updateAccessibility(&event);
        }
    }
    // Skips QTableView's own, which does nothing but the above by listing every cell of the change.
    QAbstractItemView::selectionChanged(selected, deselected);
}
