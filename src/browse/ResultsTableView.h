#pragma once
// The results table. Qt's table view, when an assistive tool listens, makes a list of every cell of each
// selection change only to tell the tool of the first one: 2.1 million indexes for a Select All of 300,000
// messages. This one tells the tool the same without making the list.
#include <QAccessible>
#include <QList>
#include <QTableView>

class ResultsTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

// What a listening tool is told of a change of `view`'s selection: the first cell added, then the first cell
// removed, each as an event type and the cell's number among the table's children. The first is the one Qt's
// own list of the change's cells would begin with; a change with nothing selectable in it tells nothing.
struct SelectionNotice {
    QAccessible::Event type;
    int child;
    bool operator==(const SelectionNotice&) const = default;
};
QList<SelectionNotice> selectionNotices(const QTableView* view, const QItemSelection& selected,
                                        const QItemSelection& deselected);
