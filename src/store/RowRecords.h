#pragma once
// The small records that carry table rows between the subsystems: a results-list line, a source-table line
// and a tag-rules-table line. Plain values; whoever holds one owns it.
#include <QString>

struct Emailrow {
    int emailID = 0;
    int emailAtch = 0;
    QString emailDate;
    QString emailFrom;
    QString emailTo;
    QString emailSubject;
    QString emailMailbox;

    int emailIDComparison(const Emailrow& other) const;
    int emailAtchComparison(const Emailrow& other) const;
    int emailDateComparison(const Emailrow& other, int dateFormat) const;
    int emailFromComparison(const Emailrow& other) const;
    int emailToComparison(const Emailrow& other) const;
    int emailSubjectComparison(const Emailrow& other) const;
    int emailMailboxComparison(const Emailrow& other) const;
};

// One line of the sources table: acctCheck is the check box's state (1 selected).
struct AcctsRow {
    int acctCheck = 0;
    QString acctDesc;

    int acctDescComparison(const AcctsRow& other) const;
};

// One line of the tag-rules table: tagRuleCheck is the rule's ruleActive.
struct TagRulesRow {
    int tagRuleCheck = 0;
    QString tagRuleDesc;
};

// Rewrites a display date (order and separator of dateFormat) into year-month-day order.
QString reorderDate(const QString& displayDate, int dateFormat);

// A literal, case-sensitive substring test; false for an empty needle.
bool containsString(const QString& haystack, const QString& needle);
