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

TEST_F(ResultsModels, SavedSearchesAndTagRules)
{
    SavedSearchesModel searches(c());
    c().savedSearchNames = {"Invoices", "Travel"};
    searches.reload();
    EXPECT_EQ(searches.rowCount(), 2);
    EXPECT_EQ(searches.index(1, 0).data().toString(), "Travel");

    TagRulesModel rules(c());
    EXPECT_EQ(rules.rowCount(), 0);
    EXPECT_FALSE(rules.index(0, 1).data().isValid());
    c().tagRuleRows = {TagRulesRow{1, "From boss"}, TagRulesRow{0, "Newsletters"}};
    rules.reload();
    EXPECT_EQ(rules.index(1, 1).data().toString(), "Newsletters");
    EXPECT_EQ(rules.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(rules.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(TagRulesModel::columnIds(), QStringList({"tagRuleCheck", "tagRuleDesc"}));
}
