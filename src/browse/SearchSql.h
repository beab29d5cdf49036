#pragma once
// The search query built from the search sheet's choices, as plain values: no controller, no windows.
// Values typed by the user stay in the query text (the SQL panel and saved searches show and keep it), each
// written so that it can only be a literal.
#include <QString>

#include <array>

struct SearchCriteria {
    // Criterion lines 1 to 8: field title, operator title, text. opsTitles[8] joins the attachment types.
    std::array<QString, 8> fieldTitles;
    std::array<QString, 9> opsTitles;
    std::array<QString, 8> texts;
    QString entireMessage;
    bool onlyAttachments = false;
    std::array<bool, 5> attachTypes{};  // graphics, documents, audio, video, compressed
    // Date pop-up titles: "All", two-digit months and days, four-digit years.
    QString beginMo = QStringLiteral("All"), beginDa = QStringLiteral("All"), beginYr = QStringLiteral("All");
    QString endMo = QStringLiteral("All"), endDa = QStringLiteral("All"), endYr = QStringLiteral("All");
    // Tag criteria: pop-up titles and texts. The category is empty for none.
    QString tagsAndTitle = QStringLiteral("AND");
    QString category;
    QString catAndTitle = QStringLiteral("AND");
    QString keywords;
    bool keywordsPicked = false;  // one stored keyword text taken from the list, not typed
    QString keywordsAndTitle = QStringLiteral("AND");
    QString notes;
    QString priorityAndTitle = QStringLiteral("AND");
    QString priorityTitle;  // empty when the priority box is off
    // Settings and results-list state.
    int sortFieldRow = 1;
    int sortFieldCol = 0;
    int sortOrder = 0;
    int limitSearchState = 0;
    QString limitSearchSize;
    int searchInList = 0;
    int listViewCount = 0;
};

struct SearchQuery {
    QString searchSelect;  // "SELECT ... FROM <tables> "
    QString searchWhere;   // WHERE, ORDER BY and LIMIT
    QString searchTables;  // the FROM list
    int criteriaCount = 0;
    int attachTypeCount = 0;
};

// Field titles in the order of the criterion lines after an entire-message fill.
extern const std::array<const char*, 8> searchFieldTitles;

// The entire-message fill: with a non-empty entire-message text, lines 1 to 6 search it in their own field,
// lines 7 and 8 are emptied, the first line joins with AND and the others with OR. Answers whether it filled.
bool applyEntireMessageFill(SearchCriteria& criteria);

// The whole query; applies the entire-message fill to its own copy of the criteria first.
SearchQuery makeSearchSql(const SearchCriteria& criteria);

// One criterion line (index 0 to 7) with its connective; and the chosen attachment types (graphics, documents,
// audio, video, compressed) as one criterion with its connective, empty when none is chosen. The counts go up
// by one per line and per type.
QString searchFieldCriterion(const SearchCriteria& criteria, int index, int& criteriaCount);
QString searchAttachCriterion(const QString& opsTitle, const std::array<bool, 5>& types, int& criteriaCount,
                              int& attachTypeCount);

// A date range from the six pop-up titles, as dateWindowFromTitles reads them: a side whose year is "All" is
// open.
struct SearchDateRange {
    QString begin;  // "yyyy-MM-dd 00:00:00", empty when open
    QString end;    // "yyyy-MM-dd 23:59:59", empty when open
    bool isDefault = false;  // open on both sides: no date condition
};
SearchDateRange searchDateRange(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                                const QString& endMo, const QString& endDa, const QString& endYr);
// The range's condition on date_fld, a bound for each side that has one ("date_fld >= \"...\" AND date_fld <=
// \"...\""); empty when the range is open on both sides.
QString dateRangeCondition(const SearchDateRange& range);

// Text between double quotes in SQL: every double quote doubled.
QString doubleQuotedLiteralBody(const QString& text);
// A whole single-quoted SQL literal: every single quote doubled.
QString singleQuotedLiteral(const QString& text);
// A count typed by the user or read from a file, as the integer SQL sees: leading digits with their sign.
int searchLimitValue(const QString& text);
