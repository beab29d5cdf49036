// The results table as an assistive tool reads it: rows, columns, headers, cells, the current cell and the
// selection, through Qt's accessibility interfaces; a large selection is counted without an object per cell,
// and a new list leaves no cell object behind that a tool could still reach.
#include "ResultsFixture.h"

#include "browse/ResultsAccessibility.h"
#include "browse/ResultsModel.h"
#include "browse/ResultsTableView.h"

#include <QAccessible>
#include <QItemSelectionModel>
#include <QStandardItemModel>

#include <set>

// Helpers that reach the results table through Qt's accessibility layer and fill it with synthetic
// rows, so each test reads the table as a tool would rather than through the view.
class ResultsAccessibility : public ResultsFixture {
protected:
    // Asked anew on each call, so a test always sees the interface Qt holds for the table at that
    // moment, including one replaced after installation.
    QAccessibleInterface* tableIface() { return QAccessible::queryAccessibleInterface(table()); }
    // Yields nullptr instead of dereferencing a missing interface, so the tests can report the
    // failure with ASSERT_NE rather than crash.
    QAccessibleTableInterface* tableOf() { return tableIface() ? tableIface()->tableInterface() : nullptr; }
    // Replaces the listed rows with n synthetic ones whose values derive from the index: row 4
    // gets 5, then 4 % 3 = 1, then "d4", "f4", "t4", "s4", "m4". Every row is distinct, so a
    // misplaced cell shows up in a name comparison.
    void listRows(int n)
    {
        // Cleared first so a smaller n leaves no rows from an earlier call.
        c().resultRows.clear();
        for (int i = 0; i < n; ++i) {
            const QString s = QString::number(i);
            c().resultRows.push_back(Emailrow{i + 1, i % 3, "d" + s, "f" + s, "t" + s, "s" + s, "m" + s});
        }
        // Without the reload the view keeps showing the previous list.
        c().reloadResultsTable();
    }
    QString name(QAccessibleInterface* iface) { return iface ? iface->text(QAccessible::Name) : "<none>"; }
};

TEST_F(ResultsAccessibility, RowsColumnsHeadersCellsAndTheCurrentCellReadAsTheListShowsThem)
{
    // The returned id is checked later against the emailID cell of row 0, which the test expects
    // to be this message under ORDER BY id.
    const int a = addEmail("2024-01-03 10:15:00", "alice@example.com", "First", "b", 2);
    addEmail("2024-02-01 08:00:00", "bob@example.com", "Second");
    addEmail("2023-12-31 23:00:00", "carol@example.com", "Third");
    fill("ORDER BY id");
    QAccessibleInterface* iface = tableIface();
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    QAccessibleTableInterface* t = tableOf();
    ASSERT_NE(t, nullptr);
    const QAbstractItemModel* model = table()->model();
    ASSERT_EQ(t->rowCount(), 3);
    ASSERT_EQ(t->columnCount(), model->columnCount());
    ASSERT_EQ(t->columnCount(), 7);

    for (int column = 0; column < t->columnCount(); ++column) {
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        EXPECT_FALSE(title.isEmpty());
        EXPECT_EQ(t->columnDescription(column), title);
        QAccessibleInterface* first = t->cellAt(0, column);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first->tableCellInterface(), nullptr);
        const QList<QAccessibleInterface*> headers = first->tableCellInterface()->columnHeaderCells();
        ASSERT_EQ(headers.size(), 1);
        EXPECT_EQ(headers[0]->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(name(headers[0]), title);
        // The header row comes first among the children, as the view numbers them in its events.
        EXPECT_EQ(iface->indexOfChild(headers[0]), iface->indexOfChild(first) - (t->columnCount() + 1));
        for (int row = 0; row < t->rowCount(); ++row) {
            QAccessibleInterface* item = t->cellAt(row, column);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(item->isValid());
            EXPECT_EQ(item->role(), QAccessible::Cell);
            EXPECT_EQ(name(item), cell(row, column)) << row << "," << column;
            EXPECT_EQ(item->tableCellInterface()->rowIndex(), row);
            EXPECT_EQ(item->tableCellInterface()->columnIndex(), column);
            EXPECT_EQ(item->parent(), iface);
            // Cells are not QObjects; a tool can reach them only through the table interface, so
            // object() is null.
            EXPECT_EQ(item->object(), nullptr);
            const int index = iface->indexOfChild(item);
            EXPECT_EQ(iface->child(index), item);
            EXPECT_EQ(item, t->cellAt(row, column));  // the same object while the list stays
        }
    }
    // 32 children: 4 rows of 8, because the header row and the row-header column each add one to
    // their dimension.
    EXPECT_EQ(iface->childCount(), (3 + 1) * (7 + 1));
    // One past the last row or column yields null rather than an invalid cell.
    EXPECT_EQ(t->cellAt(3, 0), nullptr);
    EXPECT_EQ(t->cellAt(0, 7), nullptr);
    EXPECT_EQ(name(t->cellAt(0, ResultsModel::columnOf("emailFrom"))), "alice@example.com");
    EXPECT_EQ(name(t->cellAt(0, ResultsModel::columnOf("emailID"))), QString::number(a));

    // The current cell is the focused child, and the one the view names in its focus event.
    table()->setCurrentIndex(model->index(1, 3));
    QAccessibleInterface* focused = iface->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, t->cellAt(1, 3));
    EXPECT_TRUE(focused->state().focused);
    EXPECT_FALSE(t->cellAt(1, 2)->state().focused);
    QAccessibleEvent focus(table(), QAccessible::Focus);
    // The child index of row 1, column 3: (1 + 1) * 8 skips the header row and row 0, 3 + 1 skips
    // the row header, giving 20.
    focus.setChild((1 + 1) * (7 + 1) + 3 + 1);
    // The event resolves its child index through the table's child(), so this checks that the
    // focus event and focusChild() name the same object.
    EXPECT_EQ(focus.accessibleInterface(), focused);
}

TEST_F(ResultsAccessibility, SelectedRowsAndCellsAreTheListsSelectionAndCellActionsChangeIt)
{
    listRows(5);
    QAccessibleTableInterface* t = tableOf();
    ASSERT_NE(t, nullptr);
    const int columns = t->columnCount();
    EXPECT_EQ(t->selectedCellCount(), 0);
    EXPECT_TRUE(t->selectedCells().isEmpty());

    selectRows({0, 2});
    // Rows are selected whole, so 2 rows give 2 * 7 = 14 cells; no column is whole while rows 1, 3
    // and 4 stay unselected, hence zero selected columns.
    EXPECT_EQ(t->selectedCellCount(), 2 * columns);
    EXPECT_EQ(t->selectedRowCount(), 2);
    EXPECT_EQ(t->selectedRows(), QList<int>({0, 2}));
    EXPECT_EQ(t->selectedColumnCount(), 0);
    EXPECT_TRUE(t->isRowSelected(2));
    EXPECT_FALSE(t->isRowSelected(1));
    EXPECT_TRUE(t->cellAt(2, 1)->state().selected);
    EXPECT_TRUE(t->cellAt(2, 1)->tableCellInterface()->isSelected());
    EXPECT_FALSE(t->cellAt(1, 1)->state().selected);
    // A set of (row, column) pairs, so its size reaches 2 * columns only if each selected cell
    // appears and duplicates add nothing.
    std::set<std::pair<int, int>> seen;
    for (QAccessibleInterface* cell : t->selectedCells()) {
        ASSERT_NE(cell, nullptr);
        const int row = cell->tableCellInterface()->rowIndex();
        const int column = cell->tableCellInterface()->columnIndex();
        EXPECT_TRUE(row == 0 || row == 2) << row;
        EXPECT_EQ(name(cell), this->cell(row, column));
        seen.insert({row, column});
    }
    EXPECT_EQ(int(seen.size()), 2 * columns);

    // A tool's toggle on a cell selects its row, as the list selects rows; again, it lets the row go.
    QAccessibleInterface* cell = t->cellAt(4, 2);
    ASSERT_NE(cell->actionInterface(), nullptr);
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(t->selectedRows(), QList<int>({0, 2, 4}));
    // The controller's own list of selected rows follows the view's selection, not just the
    // accessibility layer.
    EXPECT_EQ(c().selectedTableRows().size(), 3u);
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(t->selectedRows(), QList<int>({0, 2}));
    // unselectRow reports success with true and leaves the other selected rows in place.
    EXPECT_TRUE(t->unselectRow(0));
    EXPECT_EQ(t->selectedRows(), QList<int>({2}));
    // The focus action moves the current index to the cell without touching the selection.
    cell->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(table()->currentIndex(), table()->model()->index(4, 2));
}

TEST_F(ResultsAccessibility, SelectAllOfALargeListIsCountedWholeAndListedInABoundedFew)
{
    const int rows = 50000;
    listRows(rows);
    QAccessibleTableInterface* t = tableOf();
    ASSERT_NE(t, nullptr);
    const int columns = t->columnCount();
    table()->selectAll();
    // 50000 * 7 = 350000 cells are counted from the selection itself, without creating an object
    // for each.
    EXPECT_EQ(t->selectedCellCount(), rows * columns);
    EXPECT_EQ(t->selectedRowCount(), rows);
    EXPECT_EQ(t->selectedRows().size(), rows);
    // With every row selected, each column is whole, so all 7 columns count as selected.
    EXPECT_EQ(t->selectedColumnCount(), columns);
    const QList<QAccessibleInterface*> cells = t->selectedCells();
    EXPECT_GT(cells.size(), 0);
    // However many cells are selected, at most 10000 cell objects are handed out.
    EXPECT_LE(cells.size(), 10000);
    // Every cell handed out is alive and reads as the list: the first ones in the list's order.
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // The list is row-major: index 15 with 7 columns is row 2, column 1.
        const int row = int(i / columns);
        const int column = int(i % columns);
        ASSERT_EQ(cells[i]->tableCellInterface()->rowIndex(), row);
        ASSERT_EQ(cells[i]->tableCellInterface()->columnIndex(), column);
        ASSERT_EQ(name(cells[i]), cell(row, column));
    }

    // A tool walking every cell: the objects it was given earlier are let go through the registry (never
    // dangling), and only a bounded number of them stays alive.
    std::vector<QAccessible::Id> ids;
    // 4000 rows of 7 ask for 28000 cells, more than the 10000 that may stay alive, so earlier ones
    // must be released.
    for (int row = 0; row < 4000; ++row)
        for (int column = 0; column < columns; ++column)
            ids.push_back(QAccessible::uniqueId(t->cellAt(row, column)));
    int alive = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        QAccessibleInterface* iface = QAccessible::accessibleInterface(ids[i]);
        // Ids are looked up instead of keeping pointers: a released cell is unregistered and the
        // lookup yields null, never a dangling object.
        if (!iface) continue;
        ++alive;
        ASSERT_EQ(name(iface), cell(int(i) / columns, int(i) % columns));
    }
    // At least one cell asked for earlier must have been released.
    EXPECT_LT(alive, int(ids.size()));
    EXPECT_LE(alive, 10000);
    // The most recently asked-for cell is still alive, so releasing starts with older cells.
    EXPECT_NE(QAccessible::accessibleInterface(ids.back()), nullptr);
}

TEST_F(ResultsAccessibility, ANewListLeavesNoCellOfTheOldOneBehind)
{
    addEmail("2024-01-03 10:15:00", "alice@example.com", "First");
    addEmail("2024-02-01 08:00:00", "bob@example.com", "Second");
    fill("ORDER BY id");
    const int from = ResultsModel::columnOf("emailFrom");
    QAccessibleTableInterface* t = tableOf();
    ASSERT_NE(t, nullptr);
    table()->selectAll();
    ASSERT_EQ(name(t->cellAt(1, from)), "bob@example.com");
    // Only ids are kept, because the cell objects themselves must be gone after the refill.
    const QAccessible::Id old = QAccessible::uniqueId(t->cellAt(1, from));
    const QAccessible::Id oldSelected = QAccessible::uniqueId(t->selectedCells().value(0));

    fill("WHERE from_fld='bob@example.com'");
    EXPECT_EQ(QAccessible::accessibleInterface(old), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(oldSelected), nullptr);
    // The table's own interface survives a new list; only its cell objects are dropped.
    ASSERT_EQ(tableOf(), t);
    EXPECT_EQ(t->rowCount(), 1);
    EXPECT_EQ(name(t->cellAt(0, from)), "bob@example.com");
    // The new list has one row, so row 1 is now out of range.
    EXPECT_EQ(t->cellAt(1, from), nullptr);

    // Sorting moves the rows: the cells read the new order.
    addEmail("2024-03-01 08:00:00", "carol@example.com", "Third");
    fill("ORDER BY id");
    EXPECT_EQ(name(t->cellAt(2, from)), "carol@example.com");
    // The expected names are read from the view after the sort, so the check holds whichever
    // direction the click sorts in.
    c().didClickTableColumn(from);
    EXPECT_EQ(name(t->cellAt(0, from)), cell(0, from));
    EXPECT_EQ(name(t->cellAt(2, from)), cell(2, from));
}

TEST_F(ResultsAccessibility, ATableAToolAskedAboutBeforeItWasNamedIsTakenOverWhenItIs)
{
    // 4000 * 7 = 28000 cells, above the 10000 bound, so a capped listing is distinguishable from
    // Qt's full one.
    QStandardItemModel model(4000, 7);
    QTableView view;
    view.setModel(&model);
    // Queried before the view has its name, so Qt builds and registers its own interface for it.
    QAccessibleInterface* early = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(early, nullptr);
    const QAccessible::Id earlyId = QAccessible::uniqueId(early);
    view.setObjectName("storeTableView");
    // Installing once the name is set unregisters the earlier interface, so the next query builds
    // the replacement and the old id resolves to null.
    installResultsAccessibility(&view);
    EXPECT_EQ(QAccessible::accessibleInterface(earlyId), nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->tableInterface(), nullptr);
    view.selectAll();
    EXPECT_EQ(iface->tableInterface()->selectedCellCount(), 4000 * 7);
    EXPECT_LE(iface->tableInterface()->selectedCells().size(), 10000);

    // Another table keeps Qt's own interface.
    QTableView other;
    other.setModel(&model);
    // This view lacks the results table's object name, so it keeps Qt's interface, which lists
    // every one of the 28000 selected cells.
    installResultsAccessibility(&other);
    other.selectAll();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&other)->tableInterface()->selectedCells().size(), 4000 * 7);
}

namespace {

// What the table tells a listening tool of each change of its selection, as its selection model reports the
// change. (Qt counts a tool as listening only on a platform with an accessibility bridge, so the table itself
// sends nothing here.)
class Listener {
public:
    // Each selectionChanged is turned into notices by selectionNotices and appended to heard, so a
    // test reads what a tool would be told without a platform bridge.
    explicit Listener(QTableView* view)
    {
        connection_ = QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                                       [this, view](const QItemSelection& selected, const QItemSelection& deselected) {
                                           heard += selectionNotices(view, selected, deselected);
                                       });
    }
    // Disconnects before the Listener dies, so the lambda, which captures this, cannot run on a
    // destroyed object while the view lives on.
    ~Listener() { QObject::disconnect(connection_); }
    QList<SelectionNotice> heard;

private:
    QMetaObject::Connection connection_;
};

}  // namespace

TEST_F(ResultsAccessibility, TheTableIsFoundByNameAsATableViewOfItsOwnKind)
{
    // findChild searches the whole widget tree below the panel by object name.
    auto* found = c().storePanel->findChild<QTableView*>(QStringLiteral("storeTableView"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, table());
    EXPECT_NE(qobject_cast<ResultsTableView*>(found), nullptr);
    EXPECT_EQ(found->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(found->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The accessible name is what a tool announces for the table.
    EXPECT_EQ(found->accessibleName(), "Messages");
}

TEST_F(ResultsAccessibility, ASelectionChangeTellsAToolOfItsFirstAddedAndFirstRemovedCell)
{
    listRows(10);
    ASSERT_EQ(table()->model()->columnCount(), 7);
    QAccessibleInterface* iface = tableIface();
    ASSERT_NE(iface, nullptr);
    // Both headers count, the hidden row header too: a row of children is 8 long and the cells start at 9.
    const auto childOf = [](int row, int column) { return (row + 1) * 8 + column + 1; };
    Listener tool(table());

    table()->selectRow(2);
    table()->selectionModel()->select(table()->model()->index(5, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Each row is added by its own change, so each gives one add notice naming column 0 of the new
    // row: childOf(2, 0) = 3 * 8 + 1 = 25, then childOf(5, 0) = 49.
    EXPECT_EQ(tool.heard, (QList<SelectionNotice>{{QAccessible::SelectionAdd, childOf(2, 0)},
                                              {QAccessible::SelectionAdd, childOf(5, 0)}}));
    for (const SelectionNotice& e : tool.heard) {
        QAccessibleInterface* cellIface = iface->child(e.child);
        ASSERT_NE(cellIface, nullptr);
        EXPECT_EQ(cellIface->tableCellInterface()->columnIndex(), 0);
        // Child index and cell must round-trip, as a tool resolves a notice's index through
        // child().
        EXPECT_EQ(iface->indexOfChild(cellIface), e.child);
    }

    // Row 7 alone: 2 and 5 go, 7 comes.
    tool.heard.clear();
    table()->selectRow(7);
    // One change adds row 7 and removes rows 2 and 5, yet only the first removed row is reported,
    // after the addition: 65, then 25.
    EXPECT_EQ(tool.heard, (QList<SelectionNotice>{{QAccessible::SelectionAdd, childOf(7, 0)},
                                              {QAccessible::SelectionRemove, childOf(2, 0)}}));
    tool.heard.clear();
    table()->clearSelection();
    // Clearing yields only a removal, for the one row still selected.
    EXPECT_EQ(tool.heard, (QList<SelectionNotice>{{QAccessible::SelectionRemove, childOf(7, 0)}}));
}

TEST_F(ResultsAccessibility, SelectAllOfALargeListSelectsEveryRowAndTellsAToolOnce)
{
    const int rows = 50000;
    listRows(rows);
    Listener tool(table());
    table()->selectAll();
    EXPECT_EQ(table()->selectionModel()->selectedRows().size(), rows);
    EXPECT_EQ(int(c().selectedTableRows().size()), rows);
    // One notice for all 50000 rows: the first added cell, row 0, column 0, which is child 9.
    EXPECT_EQ(tool.heard, (QList<SelectionNotice>{{QAccessible::SelectionAdd, 9}}));
    // Back to one row in the middle: only removals, the first of them row 0.
    tool.heard.clear();
    // rows / 2 = 25000, a row in the middle, so removals fall on both sides of it.
    table()->selectRow(rows / 2);
    EXPECT_EQ(table()->selectionModel()->selectedRows().size(), 1);
    // Row 25000 stays selected, so the change only removes rows and only the first removed cell,
    // row 0's child 9, is reported.
    EXPECT_EQ(tool.heard, (QList<SelectionNotice>{{QAccessible::SelectionRemove, 9}}));
}
