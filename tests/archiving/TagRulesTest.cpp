/*
 * Checks how tag rules judge a message and what they write to its tag fields. Small builders make
 * active rules and one fixed invoice message, and tables of cases then drive tagRuleMatches. Rule
 * lists drive applyTagRules, whose true answer means an exclusion matched and which changes its
 * TagFields argument in place. Rules are also read back from stored property-list dictionaries
 * through tagRulesFromList and TagRule::fromVariant. Finally an ArchiveWorker applies the rule
 * maps of its RunSettings to the message it holds, through checkTagRules.
 */
#include "archiving/ArchiveWorker.h"
#include "archiving/TagRules.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "TestHome.h"

#include <gtest/gtest.h>

namespace {

using Criteria = std::vector<TagRuleCriterion>;

// Builds an active rule. An exclude of 0 makes it a tagging rule and 1 an exclusion, so only
// exclusions pass the third argument.
TagRule rule(const QString& all, Criteria criteria, int exclude = 0)
{
    TagRule r;
    // Rules start active; tests that need an inactive one set ruleActive to 0 afterwards.
    r.ruleActive = 1;
    r.ruleAll = all;
    r.tagOrExclude = exclude;
    r.ruleCriteria = std::move(criteria);
    return r;
}

TagRule taggingRule(const QString& keywords, const QString& cat = {}, const QString& notes = {},
                    const QString& priority = {})
{
    // Every rule built here holds against invoiceMessage, whose subject is "Invoice 42", so the
    // tests vary only what the rule writes.
    TagRule r = rule("all", {{"subject", "contains", "Invoice"}});
    r.ruleKeywords = keywords;
    r.ruleCat = cat;
    r.ruleNotes = notes;
    r.rulePriority = priority;
    return r;
}

TagRuleTexts invoiceMessage()
{
    // The to text joins two addresses with a comma, so a match on carl@ shows that Cc recipients
    // are searched. The body holds %, . and * to show that these match only as literal characters.
    return TagRuleTexts{"bob@example.org", "anne@example.org,carl@example.org", "Invoice 42",
                        "Please pay 100% of a.*b by Friday", "V10/Work/INBOX.mbox"};
}

}  // namespace

TEST(TagRules, CriteriaMatchAsLiteralCaseSensitiveSubstrings)
{
    struct Case {
        const char* name;
        QString all;
        Criteria criteria;
        bool want;
    };
    // Each row gives a rule's mode, its criteria and the answer expected against invoiceMessage.
    // Criteria with empty text, unknown fields and unknown operators are passed over. A rule left
    // with nothing to test never matches, even under "does not contain".
    const Case cases[] = {
        {"any: one holding criterion is enough", "any",
         {{"subject", "contains", "Invoice"}, {"from", "contains", "shop"}}, true},
        {"all: needs every criterion", "all",
         {{"subject", "contains", "Invoice"}, {"from", "contains", "shop"}}, false},
        {"all: every criterion holds", "all",
         {{"subject", "contains", "Invoice"}, {"from", "contains", "bob"}}, true},
        {"any: goes on after a failing criterion", "any",
         {{"from", "contains", "shop"}, {"subject", "contains", "Invoice"}}, true},
        {"any: nothing holds", "any", {{"from", "contains", "shop"}, {"subject", "contains", "Receipt"}}, false},
        {"contains is case-sensitive", "all", {{"subject", "contains", "invoice"}}, false},
        {"does not contain holds when absent", "all", {{"subject", "does not contain", "Spam"}}, true},
        {"does not contain fails when present", "all", {{"subject", "does not contain", "Invoice"}}, false},
        {"to holds Cc recipients too", "all", {{"to", "contains", "carl@"}}, true},
        {"body", "all", {{"body", "contains", "pay 100%"}}, true},
        {"mailbox", "all", {{"mailbox", "contains", "Work/INBOX"}}, true},
        {"mailbox does not contain", "all", {{"mailbox", "does not contain", "Work"}}, false},
        {"pattern characters are literal", "all", {{"body", "contains", "a.*b"}}, true},
        {"pattern characters never match as a pattern", "all", {{"body", "contains", "P.*Friday"}}, false},
        {"SQL wildcards are literal", "all", {{"subject", "contains", "In%ice"}}, false},
        {"four empty texts never match (all)", "all",
         {{"subject", "contains", ""}, {"from", "contains", ""}, {"to", "contains", ""}, {"body", "contains", ""}},
         false},
        {"four empty texts never match (any)", "any",
         {{"subject", "does not contain", ""}, {"from", "contains", ""}, {"to", "contains", ""},
          {"body", "contains", ""}},
         false},
        {"empty texts are skipped beside a holding one", "all",
         {{"subject", "contains", ""}, {"subject", "contains", "Invoice"}, {"from", "contains", ""}}, true},
        {"an unknown operator is left out", "all",
         {{"subject", "starts with", "Nope"}, {"from", "contains", "bob"}}, true},
        {"only unknown operators never match", "any", {{"subject", "starts with", "Invoice"}}, false},
        {"an unknown field is left out", "all", {{"date", "contains", "2024"}, {"from", "contains", "bob"}}, true},
        {"a rule that is neither all nor any never matches", "some", {{"subject", "contains", "Invoice"}}, false},
    };
    const TagRuleTexts texts = invoiceMessage();
    // The case name goes into the failure message, so a failing row can be told apart inside the
    // loop.
    for (const Case& c : cases) EXPECT_EQ(tagRuleMatches(rule(c.all, c.criteria), texts), c.want) << c.name;
}

TEST(TagRules, NoRulesOrOnlyInactiveOnesLeaveTheMessageAlone)
{
    TagRule inactiveExclude = rule("any", {{"subject", "contains", "Invoice"}}, 1);
    inactiveExclude.ruleActive = 0;
    TagRule inactiveTag = taggingRule("red", "Bills", "note", "5");
    inactiveTag.ruleActive = 0;
    // One list is empty and the other holds only inactive rules. Both must answer false and leave
    // all four fields as they were set below.
    const std::vector<TagRule> ruleLists[] = {{}, {inactiveExclude, inactiveTag}};
    for (const std::vector<TagRule>& rules : ruleLists) {
        // TagFields are given in the order category, keywords, notes, priority, as the checks
        // below read them.
        TagFields tags{"Cat", "x", "from mailtags", "2"};
        EXPECT_FALSE(applyTagRules(rules, invoiceMessage(), tags));
        EXPECT_EQ(tags.tagCategory, "Cat");
        EXPECT_EQ(tags.tagKeywords, "x");
        EXPECT_EQ(tags.tagNotes, "from mailtags");
        EXPECT_EQ(tags.tagPriority, "2");
    }
}

TEST(TagRules, MatchingRulesAddKeywordsAndLaterOnesOverwriteTheRest)
{
    struct Case {
        QString keywordsBefore;
        QString want;
    };
    // Keywords are joined with one space. From an empty start the two matching rules give "red
    // blue"; from "x" they give "x red blue".
    const Case cases[] = {{"", "red blue"}, {"x", "x red blue"}};
    // The third rule asks for "Receipt" and never matches, so it must not disturb what the first
    // two wrote. Priority goes from "3" to "5" because the later matching rule wins.
    const std::vector<TagRule> rules = {taggingRule("red", "Bills", "", "3"), taggingRule("blue", "", "", "5"),
                                        rule("all", {{"subject", "contains", "Receipt"}})};
    for (const Case& c : cases) {
        TagFields tags{"", c.keywordsBefore, "from mailtags", ""};
        EXPECT_FALSE(applyTagRules(rules, invoiceMessage(), tags));
        EXPECT_EQ(tags.tagKeywords, c.want) << c.keywordsBefore.toStdString();
        EXPECT_EQ(tags.tagCategory, "Bills");  // the second rule has no category: the first one's stays
        EXPECT_EQ(tags.tagPriority, "5");
        EXPECT_EQ(tags.tagNotes, "from mailtags");  // no rule has notes
    }

    TagFields tags{"", "", "from mailtags", ""};
    // Notes are written only when a rule has them; here "Pay soon" replaces the earlier text.
    applyTagRules({taggingRule("", "", "Pay soon")}, invoiceMessage(), tags);
    EXPECT_EQ(tags.tagNotes, "Pay soon");
}

TEST(TagRules, ExclusionAndEmptyCriteriaEndTheEvaluation)
{
    const TagRule exclude = rule("any", {{"from", "contains", "bob"}}, 1);
    TagRule noCriteria = taggingRule("green");
    // A rule with no criteria ends the evaluation: applyTagRules answers false without reaching
    // the exclusion placed after it.
    noCriteria.ruleCriteria.clear();

    TagFields tags;
    // The exclusion holds on "bob" in from, so the answer is true and the blue rule after it adds
    // nothing.
    EXPECT_TRUE(applyTagRules({taggingRule("red"), exclude, taggingRule("blue")}, invoiceMessage(), tags));
    EXPECT_EQ(tags.tagKeywords, "red");  // the rules after the exclusion are not looked at

    TagFields stopped;
    EXPECT_FALSE(applyTagRules({taggingRule("red"), noCriteria, exclude}, invoiceMessage(), stopped));
    EXPECT_EQ(stopped.tagKeywords, "red");

    TagRule inactiveEmpty = noCriteria;
    inactiveEmpty.ruleActive = 0;
    // An inactive empty rule is skipped rather than ending the evaluation, so the exclusion after
    // it still matches.
    EXPECT_TRUE(applyTagRules({inactiveEmpty, exclude}, invoiceMessage(), stopped));
}

TEST(TagRules, RulesAreReadFromTheStoredDictionaries)
{
    const QVariantMap stored{
        {"ruleActive", qint64(1)},
        {"ruleDescription", "Bills"},
        {"ruleAll", "any"},
        {"ruleCat", "Finance"},
        {"ruleKeywords", "bill due"},
        {"ruleNotes", "n"},
        {"rulePriority", "4"},
        {"tagOrExclude", qint64(0)},
        {"ruleCriteria",
         QVariantList{QVariantList{"from", "contains", "shop"}, QVariantList{"subject", "contains", "Invoice"},
                      QVariantList{"to", "contains", ""}, QVariantList{"body", "contains", ""}}},
    };
    bool ok = false;
    // The map goes through toXml and parse, so the rule is read as it comes back from storage,
    // with qint64 integers and nested lists.
    const QVariant roundTrip = PropertyList::parse(PropertyList::toXml(QVariantList{stored}), &ok);
    ASSERT_TRUE(ok);
    const std::vector<TagRule> rules = tagRulesFromList(roundTrip.toList());
    ASSERT_EQ(rules.size(), 1u);
    const TagRule& r = rules[0];
    EXPECT_EQ(r.ruleActive, 1);
    EXPECT_EQ(r.ruleDescription, "Bills");
    EXPECT_EQ(r.ruleAll, "any");
    EXPECT_EQ(r.tagOrExclude, 0);
    ASSERT_EQ(r.ruleCriteria.size(), 4u);
    EXPECT_EQ(r.ruleCriteria[1].field, "subject");
    EXPECT_EQ(r.ruleCriteria[1].op, "contains");
    EXPECT_EQ(r.ruleCriteria[1].text, "Invoice");

    TagFields tags;
    // Two of the four criteria have empty text and are skipped. "subject contains Invoice" holds,
    // so the "any" rule tags the message.
    EXPECT_FALSE(applyTagRules(rules, invoiceMessage(), tags));
    EXPECT_EQ(tags.tagCategory, "Finance");
    EXPECT_EQ(tags.tagKeywords, "bill due");
    EXPECT_EQ(tags.tagPriority, "4");

    // Damaged entries read as empty criteria and are left out; the rule still works on the others.
    QVariantMap damaged = stored;
    damaged["ruleActive"] = true;
    damaged["tagOrExclude"] = qint64(1);
    // Three entries here are not three-item lists: a string, a one-item list and a map. They still
    // count toward the four criteria but test nothing, so the subject criterion alone decides.
    damaged["ruleCriteria"] = QVariantList{QString("from"), QVariantList{"subject"}, QVariantMap{},
                                           QVariantList{"subject", "contains", "Invoice"}};
    const TagRule d = TagRule::fromVariant(damaged);
    EXPECT_EQ(d.ruleActive, 1);
    EXPECT_EQ(d.ruleCriteria.size(), 4u);
    TagFields untouched;
    // tagOrExclude is 1 here, so the match is answered as an exclusion.
    EXPECT_TRUE(applyTagRules({d}, invoiceMessage(), untouched));
}

TEST(TagRules, WorkerAppliesTheRunsRulesToItsCurrentMessage)
{
    TestHome home;
    PlatformDouble platform;
    VelloranController controller(platform, {});
    // Rules reach the worker as stored maps with plain int values, not as TagRule objects.
    QVariantMap tagRule{{"ruleActive", 1}, {"ruleAll", "all"}, {"ruleCat", "Work"}, {"ruleKeywords", "inbox"},
                        {"ruleNotes", ""}, {"rulePriority", "2"}, {"tagOrExclude", 0},
                        {"ruleCriteria", QVariantList{QVariantList{"mailbox", "contains", "Work"}}}};
    QVariantMap excludeRule = tagRule;
    excludeRule["tagOrExclude"] = 1;
    excludeRule["ruleCriteria"] = QVariantList{QVariantList{"body", "contains", "unsubscribe"}};

    RunSettings settings;
    settings.tagRules = {tagRule, excludeRule};
    ArchiveWorker worker(controller, settings, RunCounters{});
    // The mailbox path contains "Work", so the tagging rule holds. The body "Hello" lacks
    // "unsubscribe", so the exclusion does not.
    worker.msg.currentMailbox = "V10/Work/INBOX.mbox";
    worker.msg.bodyText = "Hello";
    worker.msg.tagKeywords = "mt";
    worker.msg.tagNotes = "kept";
    EXPECT_FALSE(worker.checkTagRules());
    EXPECT_EQ(worker.msg.tagCategory, "Work");
    // The worker's keywords "mt" gain " inbox". Its notes stay "kept" because the rule's notes are
    // empty.
    EXPECT_EQ(worker.msg.tagKeywords, "mt inbox");
    EXPECT_EQ(worker.msg.tagNotes, "kept");
    EXPECT_EQ(worker.msg.tagPriority, "2");

    worker.msg.bodyText = "click to unsubscribe";
    // Only the body changes, which makes the exclusion hold, so checkTagRules now answers true.
    EXPECT_TRUE(worker.checkTagRules());
}
