// The table models answer the controller's lists as they stand: the results through the row mapping, the
// saved searches by name in any column, the tag rules by their two field columns.
#include "ResultsFixture.h"

#include "browse/ResultsModel.h"

class ResultsModels : public ResultsFixture {};

TEST_F(ResultsModels, ResultsCellsFollowTheRowMappingAndColumnIds)
{
    ResultsModel model(c());
    c().resultRows = {Emailrow{7, 2, "d1", "f1", "t1", "s1", "m1"}, Emailrow{9, 0, "d2", "f2", "t2", "s2", "m2"}};
    model.reload();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(ResultsModel::columnIds(), QStringList({"emailDate", "emailFrom", "emailTo", "emailSubject",
                                                      "emailMailbox", "emailAtch", "emailID"}));
    EXPECT_EQ(model.index(0, ResultsModel::columnOf("emailID")).data().toString(), "7");
    EXPECT_EQ(model.index(0, ResultsModel::columnOf("emailAtch")).data().toString(), "2");
    c().sortDescending = 1;
    EXPECT_EQ(model.index(0, ResultsModel::columnOf("emailSubject")).data().toString(), "s2");
    EXPECT_FALSE(model.index(5, 0).data().isValid());
}
