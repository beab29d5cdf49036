// The results table for assistive tools, with a bounded number of cell objects (see ResultsAccessibility.h).
// Children follow the numbering QTableView uses in its own focus and selection events: a row of column
// headers first, and a column of row headers before the cells, the corner at 0.
#include "browse/ResultsAccessibility.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

namespace {

// At most this many cell objects live at once: many times what a window shows, so that a tool keeps the cells
// it has just been given while it reads them; the least recently asked for go first.
constexpr int kCellCacheBound = 8192;
// selectedCells() lists at most this many, the first in selection order: a tool shows or reads out a few of a
// large selection, and selectedCellCount() tells it how many there are. Kept well under the cache bound so that
// none of one answer's cells goes while the answer is being made.
constexpr int kSelectedCellsListed = 2048;
// A list's cells are the newest asked for, and eviction takes the oldest first. With the bound at
// least twice the list, none of them goes while the list is built.
static_assert(kSelectedCellsListed * 2 <= kCellCacheBound);

// The object name marks the one table this file handles; both the factory and the installer test
// it.
bool isResultsTable(const QObject* object)
{
    return object && object->objectName() == QLatin1String("storeTableView");
}

// A run of whole lines (rows or columns), [first, last].
struct Run {
    int first;
    int last;
};

// The lines among `lines` whose every one of `crossCount` crossing positions the selection covers. Each range is
// given as lines [lineFrom, lineTo] and crossings [crossFrom, crossTo]; ranges may overlap.
struct Span {
    int lineFrom, lineTo, crossFrom, crossTo;
};
// Sweeps the lines. Each lineFrom and each lineTo + 1 is a cut, so between two cuts the same spans
// cover every line. For each piece, the spans sorted by crossFrom are merged from crossing 0. For
// example, spans rows 0–4 × cols 0–2 and rows 3–6 × cols 3–5 with 6 columns give cuts 0, 3, 5, 7.
// Only rows 3–4 reach column 5, so the result is {3, 4}.
std::vector<Run> wholeLines(std::vector<Span> spans, int lineCount, int crossCount)
{
    std::vector<Run> runs;
    if (lineCount <= 0 || crossCount <= 0 || spans.empty()) return runs;
    std::vector<int> cuts;
    cuts.reserve(spans.size() * 2);
    for (const Span& s : spans) {
        cuts.push_back(s.lineFrom);
        cuts.push_back(s.lineTo + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lineFrom < b.lineFrom; });
    std::vector<Span> active;
    size_t next = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int from = cuts[i];
        const int to = cuts[i + 1] - 1;
        while (next < spans.size() && spans[next].lineFrom <= from) active.push_back(spans[next++]);
        std::erase_if(active, [from](const Span& s) { return s.lineTo < from; });
        if (active.empty()) continue;
        std::sort(active.begin(), active.end(), [](const Span& a, const Span& b) { return a.crossFrom < b.crossFrom; });
        int covered = -1;  // crossings 0..covered are selected
        for (const Span& s : active) {
            // A gap before a span's first crossing stops the merge; the crossings after the gap
            // cannot make the line whole.
            if (s.crossFrom > covered + 1) break;
            covered = std::max(covered, s.crossTo);
        }
        if (covered < crossCount - 1) continue;
        // A piece that directly follows the last run extends it, so neighbouring pieces form one
        // run.
        if (!runs.empty() && runs.back().last + 1 == from)
            runs.back().last = to;
        else
            runs.push_back({from, to});
    }
    return runs;
}

QList<int> linesOf(const std::vector<Run>& runs)
{
    QList<int> lines;
    for (const Run& r : runs)
        for (int i = r.first; i <= r.last; ++i) lines.append(i);
    return lines;
}

// Sums in 64 bits and clamps to INT_MAX, as the interface reports an int.
int countOf(const std::vector<Run>& runs)
{
    qint64 n = 0;
    for (const Run& r : runs) n += qint64(r.last) - r.first + 1;
    return int(std::min<qint64>(n, INT_MAX));
}

class ResultsTableAccessible;

// One child of the table: a cell (row and column >= 0), a column header (row -1), a row header (column -1) or
// the corner (both -1). It reads the model live, so it never shows stale text; the table drops it on any change
// of the rows all the same, as a tool expects new objects then.
class ResultsCellAccessible : public QAccessibleInterface,
                              public QAccessibleTableCellInterface,
                              public QAccessibleActionInterface {
public:
    ResultsCellAccessible(ResultsTableAccessible* table, QTableView* view, int row, int column)
        : table_(table), view_(view), row_(row), column_(column)
    {
    }
    ~ResultsCellAccessible() override;

    int row() const { return row_; }
    int column() const { return column_; }

    // Checks the position against the live model, -1 meaning a header. A cell beyond a model that
    // has shrunk becomes invalid instead of reading a wrong index.
    bool isValid() const override
    {
        const QAbstractItemModel* model = view_ ? view_->model() : nullptr;
        if (!model) return false;
        const QModelIndex root = view_->rootIndex();
        return row_ >= -1 && column_ >= -1 && row_ < model->rowCount(root) && column_ < model->columnCount(root);
    }
    QObject* object() const override { return nullptr; }  // the view's object belongs to the table's interface
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // A data cell's name prefers AccessibleTextRole and falls back to DisplayRole. A header's name
    // comes the same way from headerData, and the corner has no text.
    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return QString();
        const QAbstractItemModel* model = view_->model();
        if (isData()) {
            const QModelIndex index = modelIndex();
            if (t == QAccessible::Name) {
                QString v = index.data(Qt::AccessibleTextRole).toString();
                return v.isEmpty() ? index.data(Qt::DisplayRole).toString() : v;
            }
            if (t == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
            return QString();
        }
        if (t != QAccessible::Name || (row_ < 0 && column_ < 0)) return QString();
        const Qt::Orientation orientation = row_ < 0 ? Qt::Horizontal : Qt::Vertical;
        const int section = row_ < 0 ? column_ : row_;
        QString v = model->headerData(section, orientation, Qt::AccessibleTextRole).toString();
        return v.isEmpty() ? model->headerData(section, orientation, Qt::DisplayRole).toString() : v;
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        // Only the name of an editable data cell can be set, and it is set through the model.
        if (t != QAccessible::Name || !isValid() || !isData()) return;
        const QModelIndex index = modelIndex();
        if (index.flags() & Qt::ItemIsEditable) view_->model()->setData(index, text);
    }
    QRect rect() const override
    {
        if (!isValid()) return QRect();
        if (isData()) {
            // visualRect is in viewport coordinates and is moved to global ones. A null rectangle,
            // for a cell not laid out, stays null.
            QRect r = view_->visualRect(modelIndex());
            if (!r.isNull()) r.translate(view_->viewport()->mapToGlobal(QPoint(0, 0)));
            return r;
        }
        QHeaderView* h = header();
        if (!h) return QRect();
        const QPoint zero = h->mapToGlobal(QPoint(0, 0));
        // The corner is as wide as the row headers and lies to the left of the column headers'
        // origin.
        if (row_ < 0 && column_ < 0) {  // the corner, left of the column headers and above the row headers
            QHeaderView* v = view_->verticalHeader();
            return QRect(zero.x() - (v ? v->width() : 0), zero.y(), v ? v->width() : 0, h->height());
        }
        const int section = row_ < 0 ? column_ : row_;
        // sectionViewportPosition is relative to the header, which is already mapped to global
        // coordinates.
        const int position = h->sectionViewportPosition(section);
        const int size = h->sectionSize(section);
        return h->orientation() == Qt::Horizontal ? QRect(zero.x() + position, zero.y(), size, h->height())
                                                  : QRect(zero.x(), zero.y() + position, h->width(), size);
    }
    QAccessible::Role role() const override
    {
        if (isData()) return QAccessible::Cell;
        if (row_ < 0 && column_ < 0) return QAccessible::PushButton;
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::RowHeader;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const QRect r = rect();
        const QRect shown(view_->mapToGlobal(QPoint(0, 0)), view_->size());
        // A cell is invisible when the view is hidden or its rectangle lies outside the view's
        // global rectangle.
        if (!view_->isVisible() || !shown.intersects(r)) st.invisible = true;
        if (!isData()) {
            // The corner shows only beside both headers.
            for (QHeaderView* h : {row_ < 0 ? view_->horizontalHeader() : nullptr,
                                   column_ < 0 ? view_->verticalHeader() : nullptr})
                if (h && h->isHidden()) st.invisible = true;
            return st;
        }
        const QModelIndex index = modelIndex();
        if (const QItemSelectionModel* selection = view_->selectionModel()) {
            st.selected = selection->isSelected(index);
            st.focused = selection->currentIndex() == index;
        }
        const Qt::ItemFlags flags = index.flags();
        if (flags & Qt::ItemIsSelectable) {
            st.selectable = true;
            st.focusable = true;
            if (view_->selectionMode() == QAbstractItemView::ExtendedSelection) st.extSelectable = true;
            if (view_->selectionMode() == QAbstractItemView::MultiSelection) st.multiSelectable = true;
        }
        if (flags & Qt::ItemIsEditable) st.editable = true;
        if (!(flags & Qt::ItemIsEnabled)) st.disabled = true;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // Only data cells offer the table-cell and action interfaces; headers and the corner
        // answer the plain interface.
        if (!isData()) return nullptr;
        if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override
    {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(modelIndex());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

    // QAccessibleActionInterface: select or deselect the cell (its row, as the list selects rows), or make it
    // the current one.
    QStringList actionNames() const override { return {toggleAction(), setFocusAction()}; }
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool isData() const { return row_ >= 0 && column_ >= 0; }
    QModelIndex modelIndex() const { return view_->model()->index(row_, column_, view_->rootIndex()); }
    QHeaderView* header() const
    {
        return row_ < 0 ? view_->horizontalHeader() : view_->verticalHeader();
    }

    // A plain pointer: the table deletes every cell it made before it ends, in dropCells.
    ResultsTableAccessible* table_;
    // Guarded, because a tool may hold a cell after the view is gone; every use checks it first.
    QPointer<QTableView> view_;
    const int row_;
    const int column_;
};

class ResultsTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Connects to the model at once, so a change before the first cell is asked for is also seen.
    explicit ResultsTableAccessible(QTableView* view) : QAccessibleWidget(view, QAccessible::Table) { watchModel(); }
    ~ResultsTableAccessible() override { dropCells(); }

    QTableView* view() const { return static_cast<QTableView*>(widget()); }

    // QAccessibleInterface
    bool isValid() const override { return QAccessibleWidget::isValid() && view()->model(); }
    int childCount() const override
    {
        const QAbstractItemModel* model = view()->model();
        if (!model) return 0;
        // (rows + header row) × (columns + header column). For example, 10 rows, 4 columns and
        // both headers give 11 × 5 = 55.
        const qint64 n = qint64(model->rowCount(view()->rootIndex()) + headerRows()) * columnsWithHeader();
        return int(std::min<qint64>(n, INT_MAX));
    }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) return nullptr;
        const int columns = columnsWithHeader();
        // With 5 columns including the header: index 0 gives (-1, -1), the corner; index 3 gives
        // (-1, 2), a column header; index 6 gives (0, 0), the first cell.
        return cell(index / columns - headerRows(), index % columns - headerColumns());
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only this table's own cells have an index; any other object gives -1.
        const auto* c = dynamic_cast<const ResultsCellAccessible*>(child);
        if (!c || c->parent() != this) return -1;
        return resultsAccessibleChild(view(), c->row(), c->column());
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QTableView* v = view();
        if (!v->model()) return nullptr;
        const QPoint global(x, y);
        QHeaderView* top = v->horizontalHeader();
        // The headers are tested first, since they lie outside the viewport that indexAt reads.
        if (top && top->isVisible() && top->rect().contains(top->mapFromGlobal(global))) {
            const int column = top->logicalIndexAt(top->mapFromGlobal(global));
            return column < 0 ? nullptr : cell(-1, column);
        }
        QHeaderView* side = v->verticalHeader();
        if (side && side->isVisible() && side->rect().contains(side->mapFromGlobal(global))) {
            const int row = side->logicalIndexAt(side->mapFromGlobal(global));
            return row < 0 ? nullptr : cell(row, -1);
        }
        const QModelIndex index = v->indexAt(v->viewport()->mapFromGlobal(global));
        return index.isValid() ? cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return current.isValid() ? cell(current.row(), current.column()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        // Only data cells; headers are reached through child() and the header-cell lists.
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
        return cell(row, column);
    }
    int selectedCellCount() const override
    {
        qint64 n = 0;
        // Adds each range's width × height in 64 bits and clamps to INT_MAX.
        for (const QItemSelectionRange& r : selectionRanges()) n += qint64(r.width()) * r.height();
        return int(std::min<qint64>(n, INT_MAX));
    }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (const QItemSelectionRange& r : selectionRanges()) {
            for (int row = r.top(); row <= r.bottom(); ++row) {
                for (int column = r.left(); column <= r.right(); ++column) {
                    // Stops at the cap, whatever remains of the selection.
                    if (cells.size() >= kSelectedCellsListed) return cells;
                    cells.append(cell(row, column));
                }
            }
        }
        return cells;
    }
    QString columnDescription(int column) const override
    {
        const QAbstractItemModel* model = view()->model();
        return model ? model->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int row) const override
    {
        const QAbstractItemModel* model = view()->model();
        return model ? model->headerData(row, Qt::Vertical).toString() : QString();
    }
    int selectedColumnCount() const override { return countOf(wholeColumns()); }
    int selectedRowCount() const override { return countOf(wholeRows()); }
    int columnCount() const override
    {
        const QAbstractItemModel* model = view()->model();
        return model ? model->columnCount(view()->rootIndex()) : 0;
    }
    int rowCount() const override
    {
        const QAbstractItemModel* model = view()->model();
        return model ? model->rowCount(view()->rootIndex()) : 0;
    }
    QList<int> selectedColumns() const override { return linesOf(wholeColumns()); }
    QList<int> selectedRows() const override { return linesOf(wholeRows()); }
    bool isColumnSelected(int column) const override
    {
        const QItemSelectionModel* selection = view()->selectionModel();
        return selection && selection->isColumnSelected(column, view()->rootIndex());
    }
    bool isRowSelected(int row) const override
    {
        const QItemSelectionModel* selection = view()->selectionModel();
        return selection && selection->isRowSelected(row, view()->rootIndex());
    }
    // A row is a horizontal line and a column a vertical one in selectLine.
    bool selectRow(int row) override { return selectLine(row, Qt::Horizontal, QItemSelectionModel::Select); }
    bool selectColumn(int column) override
    {
        return selectLine(column, Qt::Vertical, QItemSelectionModel::Select);
    }
    bool unselectRow(int row) override { return selectLine(row, Qt::Horizontal, QItemSelectionModel::Deselect); }
    bool unselectColumn(int column) override
    {
        return selectLine(column, Qt::Vertical, QItemSelectionModel::Deselect);
    }
    // Rows come, go or move: every cell object goes, in the time of the cache, not of the list. The view tells
    // this only while a tool listens; the model's own signals tell it always (see watchModel()).
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropCells(); }

    // A cell object's end, by whatever hand: it is no longer handed out.
    void forget(const ResultsCellAccessible* gone)
    {
        // Erases the entry only if it still holds this object: after dropCells the map no longer
        // has it, and a newer object may hold the same key.
        auto it = cells_.find(key(gone->row(), gone->column()));
        if (it != cells_.end() && it->cell == gone) cells_.erase(it);
    }

private:
    struct Entry {
        ResultsCellAccessible* cell;
        quint64 stamp;  // when it was last asked for
    };
    static quint64 key(int row, int column)
    {
        // Adding 1 maps the header position -1 to 0, and the row fills the high 32 bits. For
        // example, the corner (-1, -1) gives 0, and cell (0, 0) gives (1 << 32) | 1.
        return (quint64(quint32(row + 1)) << 32) | quint32(column + 1);
    }
    // QTableView always has both header objects and numbers its children with them, hidden or not.
    int headerRows() const { return view()->horizontalHeader() ? 1 : 0; }
    int headerColumns() const { return view()->verticalHeader() ? 1 : 0; }
    int columnsWithHeader() const { return columnCount() + headerColumns(); }

    // Drops the cells whenever the model's rows or columns change, and when the view is given another model.
    void watchModel() const
    {
        QAbstractItemModel* model = view()->model();
        // Called from every cell(), so a model swapped on the view is noticed on the next ask. Its
        // cells are dropped, since they read the old model's positions.
        if (model == model_) return;
        // The connections are found through the watcher context, so only this interface's own
        // connections are removed.
        if (model_) QObject::disconnect(model_, nullptr, &watcher_, nullptr);
        dropCells();
        model_ = model;
        if (!model) return;
        // The connections have watcher_ as context, so they end when this interface is destroyed.
        const auto drop = [this] { dropCells(); };
        QObject::connect(model, &QAbstractItemModel::modelReset, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::columnsInserted, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::columnsRemoved, &watcher_, drop);
        QObject::connect(model, &QAbstractItemModel::columnsMoved, &watcher_, drop);
    }

    // Every ask takes a new stamp and appends (key, stamp) to asked_. An existing object is
    // reused. A new one is registered with QAccessible, which deletes it through
    // deleteAccessibleInterface.
    ResultsCellAccessible* cell(int row, int column) const
    {
        watchModel();
        const quint64 k = key(row, column);
        const quint64 stamp = ++clock_;
        if (auto it = cells_.find(k); it != cells_.end()) {
            it->stamp = stamp;
            asked_.push_back({k, stamp});
            return it->cell;
        }
        auto* made = new ResultsCellAccessible(const_cast<ResultsTableAccessible*>(this), view(), row, column);
        QAccessible::registerAccessibleInterface(made);
        cells_.insert(k, {made, stamp});
        asked_.push_back({k, stamp});
        evict();
        return made;
    }
    // Lets the least recently asked-for cells go until the cache is within its bound; the current cell stays,
    // as a tool keeps reading the focused one.
    void evict() const
    {
        // With no current index the kept key is 0, the corner's key.
        const QModelIndex current = view()->currentIndex();
        const quint64 currentKey = current.isValid() ? key(current.row(), current.column()) : 0;
        while (cells_.size() > kCellCacheBound && !asked_.empty()) {
            const auto [k, stamp] = asked_.front();
            asked_.pop_front();
            auto it = cells_.find(k);
            // An entry whose stamp differs has a newer entry later in asked_; the map has moved on
            // from it.
            if (it == cells_.end() || it->stamp != stamp) continue;  // asked for again since, or gone
            // The current cell is never evicted: it is stamped anew and goes to the back of the
            // queue.
            if (k == currentKey) {
                it->stamp = ++clock_;
                asked_.push_back({k, it->stamp});
                continue;
            }
            // Deleting the object runs its destructor, which calls forget() and shrinks cells_;
            // this is what ends the loop.
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(it->cell));  // forget() erases it
        }
        // Repeated asks for the same cells add entries; past a multiple of the bound, keep only the live ones.
        if (asked_.size() > size_t(4) * kCellCacheBound) {
            std::vector<std::pair<quint64, quint64>> live;
            live.reserve(size_t(cells_.size()));
            for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) live.push_back({it->stamp, it.key()});
            std::sort(live.begin(), live.end());
            asked_.clear();
            for (const auto& [stamp, k] : live) asked_.push_back({k, stamp});
        }
    }
    void dropCells() const
    {
        // The map is swapped out before any delete, so the forget() calls find an empty map and
        // leave the hash being iterated alone.
        const QHash<quint64, Entry> old = std::exchange(cells_, {});
        asked_.clear();
        for (const Entry& e : old) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(e.cell));
    }

    QItemSelection selectionRanges() const
    {
        QItemSelection ranges;
        const QItemSelectionModel* selection = view()->selectionModel();
        if (!selection || !view()->model()) return ranges;
        const QModelIndex root = view()->rootIndex();
        // Only ranges under the view's root index count; ranges of other parents are not in this
        // table.
        for (const QItemSelectionRange& r : selection->selection())
            if (r.isValid() && r.parent() == root) ranges.append(r);
        return ranges;
    }
    std::vector<Run> wholeRows() const
    {
        std::vector<Span> spans;
        for (const QItemSelectionRange& r : selectionRanges())
            spans.push_back({r.top(), r.bottom(), r.left(), r.right()});
        return wholeLines(std::move(spans), rowCount(), columnCount());
    }
    std::vector<Run> wholeColumns() const
    {
        std::vector<Span> spans;
        // For columns, the lines are columns and the crossings are rows.
        for (const QItemSelectionRange& r : selectionRanges())
            spans.push_back({r.left(), r.right(), r.top(), r.bottom()});
        return wholeLines(std::move(spans), columnCount(), rowCount());
    }
    // Selects or deselects a whole row (Horizontal) or column (Vertical), as the view's selection mode allows.
    bool selectLine(int line, Qt::Orientation orientation, QItemSelectionModel::SelectionFlag how)
    {
        QTableView* v = view();
        QItemSelectionModel* selection = v->selectionModel();
        if (!selection || !v->model()) return false;
        const bool row = orientation == Qt::Horizontal;
        const QModelIndex index = row ? v->model()->index(line, 0, v->rootIndex())
                                      : v->model()->index(0, line, v->rootIndex());
        // Refused when the line does not exist or the view allows no selection.
        if (!index.isValid() || v->selectionMode() == QAbstractItemView::NoSelection) return false;
        if (how == QItemSelectionModel::Select) {
            // Selecting a row is refused when the view selects whole columns, and the other way
            // round. Deselecting is always allowed.
            if (v->selectionBehavior() == (row ? QAbstractItemView::SelectColumns : QAbstractItemView::SelectRows))
                return false;
            // In single selection, the new line replaces whatever was selected.
            if (v->selectionMode() == QAbstractItemView::SingleSelection) v->clearSelection();
        }
        selection->select(index, how | (row ? QItemSelectionModel::Rows : QItemSelectionModel::Columns));
        return true;
    }

    mutable QHash<quint64, Entry> cells_;
    // May hold stale pairs; a pair counts only while its stamp matches the map's.
    mutable std::deque<std::pair<quint64, quint64>> asked_;  // (key, stamp), oldest first
    mutable quint64 clock_ = 0;
    // The context object of the model connections.
    mutable QObject watcher_;  // the context of the model connections: they end with this interface
    // Guarded, so a model that has been deleted reads as null and is not disconnected.
    mutable QPointer<QAbstractItemModel> model_;
};

// Every cell removes itself from the cache, whether the table, eviction or a tool deleted it.
ResultsCellAccessible::~ResultsCellAccessible() { table_->forget(this); }

QAccessibleInterface* ResultsCellAccessible::parent() const { return table_; }
QAccessibleInterface* ResultsCellAccessible::table() const { return table_; }

QList<QAccessibleInterface*> ResultsCellAccessible::columnHeaderCells() const
{
    if (!view_ || !view_->horizontalHeader()) return {};
    // Column headers sit in child row 0, after the corner when there is a row-header column. For
    // example, column 2 gives child 3.
    return {table_->child(column_ + (view_->verticalHeader() ? 1 : 0))};
}

QList<QAccessibleInterface*> ResultsCellAccessible::rowHeaderCells() const
{
    if (!view_ || !view_->verticalHeader()) return {};
    // The vertical header exists here, so each child row is one wider than the columns. For
    // example, with 4 columns and a header row, row 0's header is child (0 + 1) × 5 = 5.
    const int columns = table_->columnCount() + 1;
    return {table_->child((row_ + (view_->horizontalHeader() ? 1 : 0)) * columns)};
}

void ResultsCellAccessible::doAction(const QString& name)
{
    if (!isValid() || !isData()) return;
    // Focusing a data cell makes it the view's current index.
    if (name == setFocusAction()) {
        view_->setCurrentIndex(modelIndex());
        return;
    }
    if (name != toggleAction()) return;
    QItemSelectionModel* selection = view_->selectionModel();
    if (!selection || view_->selectionMode() == QAbstractItemView::NoSelection) return;
    const bool selected = isSelected();
    // The toggle follows the view's selection behavior. With whole rows or columns it goes through
    // the table's line selection, which also applies its selection-mode rules.
    switch (view_->selectionBehavior()) {
    case QAbstractItemView::SelectRows:
        selected ? table_->unselectRow(row_) : table_->selectRow(row_);
        return;
    case QAbstractItemView::SelectColumns:
        selected ? table_->unselectColumn(column_) : table_->selectColumn(column_);
        return;
    case QAbstractItemView::SelectItems:
        // In single selection, selecting a cell first clears the old selection.
        if (!selected && view_->selectionMode() == QAbstractItemView::SingleSelection) view_->clearSelection();
        selection->select(modelIndex(), selected ? QItemSelectionModel::Deselect : QItemSelectionModel::Select);
        return;
    }
}

QAccessibleInterface* resultsTableFactory(const QString&, QObject* object)
{
    auto* view = qobject_cast<QTableView*>(object);
    // Returns null for any other object, so Qt makes its usual interface for it.
    return view && isResultsTable(view) ? new ResultsTableAccessible(view) : nullptr;
}

}  // namespace

// Uses the same numbering as child(). For example, cell (0, 0) with 4 columns and both headers
// gives (0 + 1) × 5 + 0 + 1 = 6.
int resultsAccessibleChild(const QTableView* table, int row, int column)
{
    const QAbstractItemModel* model = table->model();
    const int columns = model ? model->columnCount(table->rootIndex()) : 0;
    const int headerColumns = table->verticalHeader() ? 1 : 0;
    return (row + (table->horizontalHeader() ? 1 : 0)) * (columns + headerColumns) + column + headerColumns;
}

void installResultsAccessibility(QTableView* table)
{
    // The factory is installed once per process, on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(resultsTableFactory);
        return true;
    }();
    Q_UNUSED(installed);
    if (!isResultsTable(table)) return;
    // A tool may have asked before the table was named, when Qt made its own interface for it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
    // Deleting Qt's own interface makes the next query go through the factory again, which now
    // recognises the named table.
    if (iface && !dynamic_cast<ResultsTableAccessible*>(iface)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
        QAccessible::queryAccessibleInterface(table);
    }
}
