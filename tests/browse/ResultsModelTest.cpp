// The table models answer the controller's lists as they stand: the results through the row mapping, the
// saved searches by name in any column, the tag rules by their two field columns.
#include "ResultsFixture.h"

#include "browse/ResultsModel.h"

#include <QItemSelectionModel>

// Fixture with no members of its own; each test gets the controller `c()` and the results table
// from ResultsFixture.
class ResultsModels : public ResultsFixture {};

TEST_F(ResultsModels, ResultsCellsFollowTheRowMappingAndColumnIds)
{
    ResultsModel model(c());
    // Two rows whose values differ only by their suffix, so each cell read below shows which
    // stored row it came from; the first row has id 7 and attachment count 2.
    c().resultRows = {Emailrow{7, 2, "d1", "f1", "t1", "s1", "m1"}, Emailrow{9, 0, "d2", "f2", "t2", "s2", "m2"}};
    // The rows are set on the controller first and the model is reloaded after them, and then it
    // counts both.
    model.reload();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(ResultsModel::columnIds(), QStringList({"emailDate", "emailFrom", "emailTo", "emailSubject",
                                                      "emailMailbox", "emailAtch", "emailID"}));
    EXPECT_EQ(model.index(0, ResultsModel::columnOf("emailID")).data().toString(), "7");
    EXPECT_EQ(model.index(0, ResultsModel::columnOf("emailAtch")).data().toString(), "2");
    // No reload comes between setting the descending order and the read, so the row mapping is
    // applied when a cell is read: row 0 now shows the second stored row, subject s2.
    c().sortDescending = 1;
    EXPECT_EQ(model.index(0, ResultsModel::columnOf("emailSubject")).data().toString(), "s2");
    // A row past the two held gives an invalid QVariant, not a crash or a default text.
    EXPECT_FALSE(model.index(5, 0).data().isValid());
}

TEST_F(ResultsModels, SelectedRowsAreTheRowsWhoseEveryColumnIsSelectedEachOnceInOrder)
{
    // Ten identical rows, so only the row positions tell the cases apart.
    c().resultRows.assign(10, Emailrow{1, 0, "d", "f", "t", "s", "m"});
    c().reloadResultsTable();
    QItemSelectionModel* selection = table()->selectionModel();
    // Index of the rightmost column; a range has to reach it, from column 0, for its rows to count
    // as selected.
    const int last = c().resultsModel->columnCount() - 1;
    struct Range {
        int top, left, bottom, right;
    };
    struct Case {
        const char* name;
        std::vector<Range> ranges;
        std::vector<int> want;
    };
    // Worked cases: runs given as 6–7 then 1–2 still come back ascending; rows 3 and 4, covered
    // twice by overlapping runs, appear once; a single cell selects no row; row 4 split into
    // columns 0–2 and 3–last counts as whole.
    const Case cases[] = {
        {"the whole list", {{0, 0, 9, last}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"two runs given last first", {{6, 0, 7, last}, {1, 0, 2, last}}, {1, 2, 6, 7}},
        {"overlapping runs", {{1, 0, 4, last}, {3, 0, 5, last}}, {1, 2, 3, 4, 5}},
        {"one cell of a row", {{4, 2, 4, 2}}, {}},
        {"a row selected in two parts", {{4, 0, 4, 2}, {4, 3, 4, last}, {7, 0, 7, last}}, {4, 7}},
        {"nothing", {}, {}},
    };
    for (const Case& k : cases) {
        QItemSelection chosen;
        for (const Range& r : k.ranges)
            chosen.append(QItemSelectionRange(c().resultsModel->index(r.top, r.left),
                                              c().resultsModel->index(r.bottom, r.right)));
        // ClearAndSelect drops the previous case's selection, so each case stands alone and
        // "nothing" leaves no row selected.
        selection->select(chosen, QItemSelectionModel::ClearAndSelect);
        EXPECT_EQ(c().selectedTableRows(), k.want) << k.name;
    }
}
