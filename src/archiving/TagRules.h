#pragma once
// Tag rules: the user's ordered tests on the message being archived, each of which either tags it or keeps it
// out of the archive. A TagRule is read from one dictionary of the user-defaults array "tagRules"; applying
// the rules is a pure function of the message texts and the tag fields it changes.
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <vector>

struct TagRuleCriterion {
    QString field;  // "from", "to", "subject", "body" or "mailbox"
    QString op;     // "contains" or "does not contain"
    QString text;   // an empty text leaves the criterion out
};

struct TagRule {
    int ruleActive = 0;
    QString ruleDescription;
    QString ruleAll;  // "all" or "any"
    QString ruleCat;
    QString ruleKeywords;
    QString ruleNotes;
    QString rulePriority;  // "0" to "5"
    int tagOrExclude = 0;  // non-zero: a match keeps the message out of the archive
    std::vector<TagRuleCriterion> ruleCriteria;

    // Reads the dictionary; missing or mistyped values read as empty or 0.
    static TagRule fromVariant(const QVariant& dictionary);
};

// The message texts that criteria look at.
struct TagRuleTexts {
    QString fromString;
    QString toString;  // To and Cc recipients
    QString subjectString;
    QString bodyText;
    QString currentMailbox;
};

// The tag fields of the message that a matching rule changes.
struct TagFields {
    QString tagCategory;
    QString tagKeywords;
    QString tagNotes;
    QString tagPriority;
};

std::vector<TagRule> tagRulesFromList(const QVariantList& list);

bool tagRuleMatches(const TagRule& rule, const TagRuleTexts& texts);

// Applies the rules in order to one message. Answers true when a rule excludes the message; tags from rules
// before it stay in tags but no longer matter, because the message is not stored.
bool applyTagRules(const std::vector<TagRule>& rules, const TagRuleTexts& texts, TagFields& tags);
