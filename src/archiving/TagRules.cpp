/*
 * Evaluates the user's tag rules against one message. ArchiveWorker::checkTagRules copies the
 * message texts and tag fields into plain structs, parses the settings list into TagRule values on
 * the first call, then hands both to applyTagRules, which walks the rules in order. Each rule asks
 * tagRuleMatches, which sorts every criterion into Holds, Fails or Ignored with a substring test
 * on one of five texts. A matching tagging rule merges its values into the tag fields, which are
 * copied back to the message; a matching exclude rule stops the walk and answers true.
 */
#include "archiving/TagRules.h"

#include "archiving/ArchiveWorker.h"

#include <QVariantMap>

namespace {

// Maps a criterion's field name to its text by exact, case-sensitive comparison; any other name
// gives nullptr, which criterionOutcome treats as Ignored.
const QString* testedValue(const QString& field, const TagRuleTexts& texts)
{
    if (field == QLatin1String("from")) return &texts.fromString;
    if (field == QLatin1String("to")) return &texts.toString;
    if (field == QLatin1String("subject")) return &texts.subjectString;
    if (field == QLatin1String("body")) return &texts.bodyText;
    if (field == QLatin1String("mailbox")) return &texts.currentMailbox;
    return nullptr;
}

enum class Outcome { Holds, Fails, Ignored };

// Texts are compared as plain, case-sensitive substrings: a rule is never turned into a pattern.
Outcome criterionOutcome(const TagRuleCriterion& c, const TagRuleTexts& texts)
{
    if (c.text.isEmpty()) return Outcome::Ignored;
    const bool contains = c.op == QLatin1String("contains");
    if (!contains && c.op != QLatin1String("does not contain")) return Outcome::Ignored;
    // The editor offers only the five fields; anything else cannot be tested and is left out like an
    // unknown operator.
    const QString* value = testedValue(c.field, texts);
    if (!value) return Outcome::Ignored;
    const bool found = value->contains(c.text, Qt::CaseSensitive);
    // A criterion holds when found equals contains: "does not contain" with the text absent gives
    // false == false, so Holds.
    return found == contains ? Outcome::Holds : Outcome::Fails;
}

}  // namespace

TagRule TagRule::fromVariant(const QVariant& dictionary)
{
    const QVariantMap d = dictionary.toMap();
    TagRule r;
    r.ruleActive = d.value(QStringLiteral("ruleActive")).toInt();
    r.ruleDescription = d.value(QStringLiteral("ruleDescription")).toString();
    r.ruleAll = d.value(QStringLiteral("ruleAll")).toString();
    r.ruleCat = d.value(QStringLiteral("ruleCat")).toString();
    r.ruleKeywords = d.value(QStringLiteral("ruleKeywords")).toString();
    r.ruleNotes = d.value(QStringLiteral("ruleNotes")).toString();
    r.rulePriority = d.value(QStringLiteral("rulePriority")).toString();
    r.tagOrExclude = d.value(QStringLiteral("tagOrExclude")).toInt();
    // Each criterion is a list of field, operator and text; a shorter list leaves the later
    // members empty, so such a criterion is later Ignored.
    for (const QVariant& item : d.value(QStringLiteral("ruleCriteria")).toList()) {
        const QVariantList parts = item.toList();
        TagRuleCriterion c;
        if (parts.size() > 0) c.field = parts[0].toString();
        if (parts.size() > 1) c.op = parts[1].toString();
        if (parts.size() > 2) c.text = parts[2].toString();
        r.ruleCriteria.push_back(c);
    }
    return r;
}

std::vector<TagRule> tagRulesFromList(const QVariantList& list)
{
    std::vector<TagRule> rules;
    rules.reserve(list.size());
    for (const QVariant& item : list) rules.push_back(TagRule::fromVariant(item));
    return rules;
}

bool tagRuleMatches(const TagRule& rule, const TagRuleTexts& texts)
{
    // A ruleAll other than "any" or "all" lets no criterion count, so the rule never matches.
    const bool any = rule.ruleAll == QLatin1String("any");
    const bool all = rule.ruleAll == QLatin1String("all");
    int held = 0;
    for (const TagRuleCriterion& c : rule.ruleCriteria) {
        switch (criterionOutcome(c, texts)) {
        case Outcome::Holds:
            if (any) return true;
            if (all) ++held;
            break;
        case Outcome::Fails:
            if (all) return false;
            break;
        case Outcome::Ignored:
            break;
        }
    }
    // Under "all", at least one criterion must have held: a rule whose criteria are all Ignored
    // does not match.
    return held > 0;
}

bool applyTagRules(const std::vector<TagRule>& rules, const TagRuleTexts& texts, TagFields& tags)
{
    for (const TagRule& rule : rules) {
        if (rule.ruleActive == 0) continue;
        // A rule without criteria ends the evaluation; the rules after it are not applied.
        if (rule.ruleCriteria.empty()) return false;
        if (!tagRuleMatches(rule, texts)) continue;
        // A matching exclude rule ends the walk, and later rules are not evaluated.
        if (rule.tagOrExclude != 0) return true;
        // Category, notes and priority change only when the rule gives a value, so a later
        // matching rule overwrites an earlier one's and an empty value keeps it.
        if (!rule.ruleCat.isEmpty()) tags.tagCategory = rule.ruleCat;
        tags.tagKeywords += QLatin1Char(' ') + rule.ruleKeywords;
        // The leading space is dropped only when the keywords were empty: "" plus " work" gives
        // "work", while "home" plus " work" gives "home work".
        if (tags.tagKeywords.startsWith(QLatin1Char(' '))) tags.tagKeywords.remove(0, 1);
        if (!rule.ruleNotes.isEmpty()) tags.tagNotes = rule.ruleNotes;
        if (!rule.rulePriority.isEmpty()) tags.tagPriority = rule.rulePriority;
    }
    return false;
}

bool ArchiveWorker::checkTagRules()
{
    // With no rules in the settings, nothing is parsed and nothing is excluded.
    if (settings.tagRules.isEmpty()) return false;
    const TagRuleTexts texts{msg.fromString, msg.toString, msg.subjectString, msg.bodyText, msg.currentMailbox};
    TagFields tags{msg.tagCategory, msg.tagKeywords, msg.tagNotes, msg.tagPriority};
    // The settings list is parsed once; later calls reuse tagRuleList while tagRulesRead stays
    // set.
    if (!tagRulesRead) {
        tagRuleList = tagRulesFromList(settings.tagRules);
        tagRulesRead = true;
    }
    const bool excluded = applyTagRules(tagRuleList, texts, tags);
    // The tag fields are copied back even when the message is excluded.
    msg.tagCategory = tags.tagCategory;
    msg.tagKeywords = tags.tagKeywords;
    msg.tagNotes = tags.tagNotes;
    msg.tagPriority = tags.tagPriority;
    return excluded;
}
