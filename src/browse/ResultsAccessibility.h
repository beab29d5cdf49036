#pragma once
// What assistive tools read of the results table. Qt's own table interface makes and keeps one object per
// cell it is asked about: a tool reading the selection of a whole archive makes millions of them, and the next
// list frees them all, seconds each on the main thread. This one answers counts from the selection's ranges
// and keeps a bounded number of cell objects.
class QTableView;

// Makes `table` answer assistive tools through the bounded interface, replacing an interface Qt may have made
// for it already. Safe to call for several tables and more than once.
void installResultsAccessibility(QTableView* table);

// The number of the child of `table` that shows the cell at `row`, `column`, as in the table's events: a row of
// column headers comes first and a column of row headers before the cells, hidden or not, as QTableView counts.
int resultsAccessibleChild(const QTableView* table, int row, int column);
