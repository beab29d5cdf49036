// The query built from the search sheet's values, as text and as it runs on an archive.
#include "archiving/DateText.h"
#include "HangGuard.h"
#include "browse/SearchSql.h"

#include "SearchTestArchive.h"

#include <QSignalSpy>

#include <functional>

namespace {

// The select half expected when searching the email table. The CASE turns a NULL mailbox into
// empty text. Searching a list view replaces both uses of "email" here with the view's name.
const QString kSelect = "SELECT email.id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE "
                        "mailbox END),numAttach FROM email ";
// The image chain exactly as makeSearchSql writes it, including the doubled spaces after most
// LIKEs. The where halves are compared byte for byte, so this spacing has to match. Each pattern
// is a substring match, so '%.ai%' also matches any name that merely contains ".ai".
const QString kImages =
    "attachNames LIKE '%.jpg%' OR attachNames LIKE  '%.jpeg%' OR attachNames LIKE  '%.png%' OR attachNames LIKE  "
    "'%.gif%' OR attachNames LIKE  '%.tiff%' OR attachNames LIKE  '%.tif%' OR attachNames LIKE  '%.ai%' OR "
    "attachNames LIKE  '%.svg%' OR attachNames LIKE  '%.webp%' OR attachNames LIKE  '%.icns%' OR attachNames LIKE  "
    "'%.ico%' OR attachNames LIKE  '%.psd%' OR attachNames LIKE  '%.bmp%' OR attachNames LIKE '%.eps%'";
// The document chain. When images and documents are both chosen, the expected text puts kImages +
// " OR " + kDocs inside one parenthesis.
const QString kDocs = "attachNames LIKE '%.doc%' OR attachNames LIKE '%.docx%' OR attachNames LIKE '%.rtf%' OR "
                      "attachNames LIKE '%.txt%' OR attachNames LIKE '%.pdf%' OR attachNames LIKE '%.pages%'";

SearchCriteria blank()
{
    SearchCriteria c;
    for (int i = 0; i < 8; ++i) {
        c.fieldTitles[i] = searchFieldTitles[i];
        c.opsTitles[i] = i == 1 ? "OR" : "AND";
    }
    // Index 8 is one past the eight field lines. It is the operator that joins the attachment-type
    // chain to the numAttach>0 test.
    c.opsTitles[8] = "AND";
    return c;
}

// One row of the table-driven test. name labels a failure, set changes a blank sheet, and where is
// the exact where half expected. tables defaults to the email table alone; any tag criterion
// expects "email,tags" instead.
struct BuildCase {
    const char* name;
    std::function<void(SearchCriteria&)> set;
    QString where;
    QString tables = "email";
};

}  // namespace

TEST(SearchSql, BuildsTheWhereHalfForEachSheetState)
{
    // The expected where halves show several rules. A where half with only dates starts "WHERE"
    // with no leading space, while one that opens with a field or tag group starts " WHERE". LIMIT
    // keeps only the leading integer of its text, so "2; DELETE FROM tags" becomes LIMIT 2, and
    // "0" adds no LIMIT at all. An end month without an end year adds no upper bound. February's
    // last day follows the leap-year rule.
    const BuildCase cases[] = {
        {"empty sheet", [](SearchCriteria&) {}, " ORDER BY date_fld ASC"},
        {"limit applies as its integer", [](SearchCriteria& c) { c.limitSearchState = 1; c.limitSearchSize = "1000"; },
         " ORDER BY date_fld ASC LIMIT 1000"},
        {"limit with statements after it", [](SearchCriteria& c) { c.limitSearchState = 1; c.limitSearchSize = "2; DELETE FROM tags"; },
         " ORDER BY date_fld ASC LIMIT 2"},
        {"limit 0 is none", [](SearchCriteria& c) { c.limitSearchState = 1; c.limitSearchSize = "0"; }, " ORDER BY date_fld ASC"},
        {"limit off", [](SearchCriteria& c) { c.limitSearchSize = "5"; }, " ORDER BY date_fld ASC"},
        {"begin year 1901 is a bound like any other", [](SearchCriteria& c) { c.beginYr = "1901"; },
         "WHERE date_fld >= \"1901-01-01 00:00:00\" ORDER BY date_fld ASC"},
        {"end of February in a leap year", [](SearchCriteria& c) { c.endMo = "02"; c.endYr = "2024"; },
         "WHERE date_fld <= \"2024-02-29 23:59:59\" ORDER BY date_fld ASC"},
        {"end of February in another year", [](SearchCriteria& c) { c.endMo = "02"; c.endYr = "2023"; },
         "WHERE date_fld <= \"2023-02-28 23:59:59\" ORDER BY date_fld ASC"},
        {"an end month without its year bounds nothing", [](SearchCriteria& c) { c.beginYr = "2020"; c.endMo = "04"; },
         "WHERE date_fld >= \"2020-01-01 00:00:00\" ORDER BY date_fld ASC"},
        {"both sides", [](SearchCriteria& c) { c.beginYr = "2020"; c.endYr = "2020"; c.endMo = "04"; },
         "WHERE date_fld >= \"2020-01-01 00:00:00\" AND date_fld <= \"2020-04-30 23:59:59\" ORDER BY date_fld ASC"},
        {"date range and one From line",
         [](SearchCriteria& c) { c.beginYr = "2024"; c.endYr = "2024"; c.texts[0] = "bob"; },
         "WHERE date_fld >= \"2024-01-01 00:00:00\" AND date_fld <= \"2024-12-31 23:59:59\" AND (from_fld LIKE "
         "\"%bob%\") ORDER BY date_fld ASC"},
        {"one line without dates", [](SearchCriteria& c) { c.texts[0] = "bob"; },
         " WHERE (from_fld LIKE \"%bob%\") ORDER BY date_fld ASC"},
        {"second line joined by OR", [](SearchCriteria& c) { c.texts[0] = "bob"; c.texts[1] = "ann"; },
         " WHERE (from_fld LIKE \"%bob%\" OR to_fld LIKE \"%ann%\") ORDER BY date_fld ASC"},
        {"second line joined by AND", [](SearchCriteria& c) { c.texts[0] = "bob"; c.texts[1] = "ann"; c.opsTitles[1] = "AND"; },
         " WHERE (from_fld LIKE \"%bob%\") AND (to_fld LIKE \"%ann%\") ORDER BY date_fld ASC"},
        {"empty NOT line skipped, NOT of the first written line kept",
         [](SearchCriteria& c) { c.opsTitles[0] = "AND NOT"; c.opsTitles[2] = "OR NOT"; c.texts[2] = "x\"y"; },
         " WHERE (subj_fld NOT LIKE \"%x\"\"y%\") ORDER BY date_fld ASC"},
        {"only attachments", [](SearchCriteria& c) { c.onlyAttachments = true; }, " WHERE (numAttach>0) ORDER BY date_fld ASC"},
        {"images and documents",
         [](SearchCriteria& c) { c.onlyAttachments = true; c.attachTypes[0] = c.attachTypes[1] = true; },
         " WHERE (numAttach>0) AND (" + kImages + " OR " + kDocs + ") ORDER BY date_fld ASC"},
        {"images joined by OR", [](SearchCriteria& c) { c.onlyAttachments = true; c.attachTypes[0] = true; c.opsTitles[8] = "OR"; },
         " WHERE (numAttach>0 OR " + kImages + ") ORDER BY date_fld ASC"},
        {"not images negates the whole chain",
         [](SearchCriteria& c) { c.onlyAttachments = true; c.attachTypes[0] = true; c.opsTitles[8] = "AND NOT"; },
         " WHERE (numAttach>0) AND (NOT (" + kImages + ")) ORDER BY date_fld ASC"},
        {"not images or documents: none of either",
         [](SearchCriteria& c) {
             // With AND NOT over both types, NOT wraps the OR of both chains, so a row with either
             // kind of file is left out. numAttach>0 stays in its own group.
             c.onlyAttachments = true; c.attachTypes[0] = c.attachTypes[1] = true; c.opsTitles[8] = "AND NOT";
         },
         " WHERE (numAttach>0) AND (NOT (" + kImages + " OR " + kDocs + ")) ORDER BY date_fld ASC"},
        {"or not images or documents",
         [](SearchCriteria& c) {
             // OR NOT puts the negated chain in the same parenthesis as numAttach>0. A row passes
             // if it has any attachment or has neither an image nor a document.
             c.onlyAttachments = true; c.attachTypes[0] = c.attachTypes[1] = true; c.opsTitles[8] = "OR NOT";
         },
         " WHERE (numAttach>0 OR NOT (" + kImages + " OR " + kDocs + ")) ORDER BY date_fld ASC"},
        {"types without the attachment box", [](SearchCriteria& c) { c.attachTypes[0] = true; }, " ORDER BY date_fld ASC"},
        {"entire message", [](SearchCriteria& c) { c.entireMessage = "hi"; c.texts[6] = "gone"; c.fieldTitles[0] = "To"; },
         " WHERE (from_fld LIKE \"%hi%\" OR to_fld LIKE \"%hi%\" OR subj_fld LIKE \"%hi%\" OR mailbox LIKE \"%hi%\" OR "
         "body_fld LIKE \"%hi%\" OR attachNames LIKE \"%hi%\") ORDER BY date_fld ASC"},
        {"category NOT alone", [](SearchCriteria& c) { c.tagsAndTitle = "AND NOT"; },
         " WHERE email.id=tags.id AND (cat_fld != \"\") ORDER BY date_fld ASC", "email,tags"},
        {"category NOT then keywords",
         [](SearchCriteria& c) { c.tagsAndTitle = "AND NOT"; c.keywords = "k\"1"; c.catAndTitle = "OR"; },
         " WHERE email.id=tags.id AND (cat_fld != \"\" OR key_fld LIKE \"%k\"\"1%\") ORDER BY date_fld ASC", "email,tags"},
        {"category as a single-quoted literal", [](SearchCriteria& c) { c.category = "it's \"x\""; },
         " WHERE email.id=tags.id AND (cat_fld LIKE 'it''s \"x\"' ESCAPE '\\') ORDER BY date_fld ASC", "email,tags"},
        {"category wildcards and the escape character are literal", [](SearchCriteria& c) { c.category = "1_0%\\"; },
         " WHERE email.id=tags.id AND (cat_fld LIKE '1\\_0\\%\\\\' ESCAPE '\\') ORDER BY date_fld ASC", "email,tags"},
        {"a category named None is a category", [](SearchCriteria& c) { c.category = "None"; },
         " WHERE email.id=tags.id AND (cat_fld LIKE 'None' ESCAPE '\\') ORDER BY date_fld ASC", "email,tags"},
        {"not this category", [](SearchCriteria& c) { c.tagsAndTitle = "AND NOT"; c.category = "50%"; },
         " WHERE email.id=tags.id AND (cat_fld NOT LIKE '50\\%' ESCAPE '\\') ORDER BY date_fld ASC", "email,tags"},
        {"typed keywords keep their wildcards", [](SearchCriteria& c) { c.keywords = "50%_off"; },
         " WHERE email.id=tags.id AND (key_fld LIKE \"%50%_off%\") ORDER BY date_fld ASC", "email,tags"},
        {"picked keywords are one whole stored text",
         [](SearchCriteria& c) { c.keywords = "50%_off it's"; c.keywordsPicked = true; c.category = "Work"; c.catAndTitle = "OR NOT"; },
         " WHERE email.id=tags.id AND (cat_fld LIKE 'Work' ESCAPE '\\' OR key_fld NOT LIKE '50\\%\\_off it''s' ESCAPE '\\') "
         "ORDER BY date_fld ASC",
         "email,tags"},
        {"notes with a quote, priority None, all joined",
         [](SearchCriteria& c) {
             // keywordsAndTitle "AND NOT" opens the notes group with "AND (" and negates the notes
             // test. The double quotes in the notes are doubled inside the double-quoted pattern.
             c.category = "Work"; c.notes = "say \"hi\""; c.keywordsAndTitle = "AND NOT"; c.priorityTitle = "None";
             // OR NOT joins priority inside the notes parenthesis. Priority None reads as 0, so
             // its negation is priority_fld != 0.
             c.priorityAndTitle = "OR NOT";
         },
         " WHERE email.id=tags.id AND (cat_fld LIKE 'Work' ESCAPE '\\') AND (notes_fld NOT LIKE \"%say \"\"hi\"\"%\" OR priority_fld != 0) "
         "ORDER BY date_fld ASC",
         "email,tags"},
        {"priority High", [](SearchCriteria& c) { c.priorityTitle = "High"; },
         " WHERE email.id=tags.id AND (priority_fld=4) ORDER BY date_fld ASC", "email,tags"},
        {"dates, field group and tag group",
         [](SearchCriteria& c) { c.beginYr = "2024"; c.texts[4] = "x"; c.category = "Work"; },
         "WHERE date_fld >= \"2024-01-01 00:00:00\" AND (body_fld LIKE \"%x%\") "
         "AND email.id=tags.id AND (cat_fld LIKE 'Work' ESCAPE '\\') ORDER BY date_fld ASC",
         "email,tags"},
        {"within results of list view 3", [](SearchCriteria& c) { c.searchInList = 1; c.listViewCount = 3; c.keywords = "k"; },
         " WHERE listView3.id=tags.id AND (key_fld LIKE \"%k%\") ORDER BY date_fld ASC", "listView3,tags"},
        {"within results with no list view", [](SearchCriteria& c) { c.searchInList = 1; c.keywords = "k"; },
         " WHERE email.id=tags.id AND (key_fld LIKE \"%k%\") ORDER BY date_fld ASC", "email,tags"},
        {"sort by id descending", [](SearchCriteria& c) { c.sortFieldRow = 0; c.sortFieldCol = 0; c.sortOrder = 1; },
         " ORDER BY email.id DESC"},
        {"sort by id with a tag join", [](SearchCriteria& c) { c.sortFieldRow = 0; c.sortFieldCol = 0; c.priorityTitle = "Low"; },
         " WHERE email.id=tags.id AND (priority_fld=2) ORDER BY email.id ASC", "email,tags"},
        {"sort by id within list view 3", [](SearchCriteria& c) { c.sortFieldRow = 0; c.searchInList = 1; c.listViewCount = 3; c.notes = "n"; },
         " WHERE listView3.id=tags.id AND (notes_fld LIKE \"%n%\") ORDER BY listView3.id ASC", "listView3,tags"},
        {"sort by from", [](SearchCriteria& c) { c.sortFieldRow = 0; c.sortFieldCol = 1; }, " ORDER BY UPPER(from_fld) ASC"},
        {"sort by subject", [](SearchCriteria& c) { c.sortFieldCol = 1; }, " ORDER BY UPPER(subj_fld) ASC"},
        {"sort by mailbox", [](SearchCriteria& c) { c.sortFieldCol = 2; }, " ORDER BY UPPER(mailbox) ASC"},
    };
    // Each case gets a fresh blank sheet, so no setting carries over between cases. The QStrings
    // are compared as std::string so a mismatch prints both texts, labelled with the case name.
    for (const BuildCase& bc : cases) {
        SearchCriteria c = blank();
        bc.set(c);
        const SearchQuery q = makeSearchSql(c);
        EXPECT_EQ(q.searchWhere.toStdString(), bc.where.toStdString()) << bc.name;
        EXPECT_EQ(q.searchTables.toStdString(), bc.tables.toStdString()) << bc.name;
    }
}

// The FROM of the select half names the searched table, and the id column is qualified with that
// same name.
TEST(SearchSql, SelectHalfNamesTheSearchedTableAndItsId)
{
    SearchCriteria c = blank();
    EXPECT_EQ(makeSearchSql(c).searchSelect, kSelect);
    // Searching within results with listViewCount 3 reads from listView3.
    c.searchInList = 1;
    c.listViewCount = 3;
    EXPECT_EQ(makeSearchSql(c).searchSelect.toStdString(),
              "SELECT listView3.id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox "
              "END),numAttach FROM listView3 ");
}

// lastDayOfMonthText takes the month and year as text. The cases cover the century rule: 2000 is
// divisible by 400 and gets 29, while 1900 is divisible by 100 but not 400 and gets 28.
TEST(SearchSql, LastDayOfMonthFollowsTheYear)
{
    const struct { const char *month, *year, *want; } cases[] = {
        {"02", "2024", "29"}, {"02", "2023", "28"}, {"02", "2000", "29"}, {"02", "1900", "28"},
        {"04", "2024", "30"}, {"11", "2024", "30"}, {"12", "2050", "31"}, {"01", "2024", "31"},
    };
    for (const auto& k : cases) EXPECT_EQ(lastDayOfMonthText(k.month, k.year), k.want) << k.month << " " << k.year;
}

// Runs the built queries on the archive that SearchArchiveTest opens, so the expected results are
// real rows rather than SQL text.
class SearchSqlOnArchive : public SearchArchiveTest {
protected:
    // Runs the select half followed by the where half. If the statement fails, ids returns {-1},
    // so a query SQLite rejects shows up as a mismatch rather than an empty result.
    std::vector<int> run(const SearchCriteria& criteria)
    {
        const SearchQuery q = makeSearchSql(criteria);
        return ids(q.searchSelect + q.searchWhere);
    }
};

// Begin month 02 and end month 02 of 2024 give the bounds 2024-02-01 00:00:00 and 2024-02-29
// 23:59:59. Row 2 equals the upper bound and is kept because the test is <=. Row 4 on 31 January
// and row 3 on 1 March fall outside.
TEST_F(SearchSqlOnArchive, DatesAndEndDayAllIncludeTheTwentyNinthOfFebruary)
{
    addEmail(1, "2024-02-28 09:00:00");
    addEmail(2, "2024-02-29 23:59:59");
    addEmail(3, "2024-03-01 00:00:00");
    addEmail(4, "2024-01-31 23:59:59");
    SearchCriteria c = blank();
    c.beginYr = "2024";
    c.beginMo = "02";
    c.endYr = "2024";
    c.endMo = "02";
    EXPECT_EQ(run(c), (std::vector<int>{1, 2}));
}

// "All" as a year leaves that side without a bound. The dates are compared as text, which orders
// correctly because every year has four digits.
TEST_F(SearchSqlOnArchive, AllPutsNoBoundOnItsSide)
{
    const char* const dates[] = {"1000-01-01 00:00:00", "1900-12-31 23:59:59", "2020-06-15 12:00:00",
                                 "2055-01-01 00:00:00", "2899-11-21 10:52:37", "9999-12-31 23:59:59"};
    for (int i = 0; i < 6; ++i) addEmail(i + 1, dates[i]);
    struct Case { const char *beginYr, *endYr; std::vector<int> want; };
    // From 1901 to 2050 keeps only row 3. Row 2, on 1900-12-31, falls below the begin bound, and
    // row 4, in 2055, falls above the end bound.
    const Case cases[] = {
        {"All", "All", {1, 2, 3, 4, 5, 6}},
        {"All", "2020", {1, 2, 3}},
        {"2020", "All", {3, 4, 5, 6}},
        {"1901", "2050", {3}},
    };
    for (const Case& k : cases) {
        SearchCriteria c = blank();
        c.beginYr = k.beginYr;
        c.endYr = k.endYr;
        EXPECT_EQ(run(c), k.want) << k.beginYr << " to " << k.endYr;
    }
}

// A category or keyword text that holds quotes and statement text is matched as plain text. Tag 1
// stores exactly that text, so only email 1 is found. The row counts afterwards show that the
// email and tags tables kept all their rows.
TEST_F(SearchSqlOnArchive, HostileCategoryIsOnlyALiteral)
{
    const QString hostile = "x\"); DELETE FROM email; SELECT (\"";
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00", "a@example.com", "Other");
    addEmail(3, "2024-01-03 10:00:00");
    addTag(1, hostile, "k\"); DELETE FROM tags; SELECT (\"");
    addTag(2, "Other");
    SearchCriteria c = blank();
    c.category = hostile;
    EXPECT_EQ(run(c), (std::vector<int>{1}));
    // All three emails are still there after the search.
    EXPECT_EQ(count("email"), 3);
    c.category.clear();
    // Typed keywords go into a double-quoted pattern with their quotes doubled. Tag 1's keywords
    // contain the typed text, so email 1 matches again.
    c.keywords = "k\"); DELETE FROM tags; SELECT (\"";
    EXPECT_EQ(run(c), (std::vector<int>{1}));
    // Both tag rows are still there after the keyword search.
    EXPECT_EQ(count("tags"), 2);
    // A category that names a column is compared as text, not with that column.
    c = blank();
    c.category = "Mailbox";
    // "Mailbox" is compared as category text, and no tag has that category, so nothing matches
    // even though every email has a mailbox value.
    EXPECT_EQ(run(c), (std::vector<int>{}));
    // "other" finds the tag stored as "Other" because SQLite's LIKE ignores case for ASCII
    // letters.
    c.category = "other";
    EXPECT_EQ(run(c), (std::vector<int>{2}));
}

TEST_F(SearchSqlOnArchive, ChosenCategoryAndPickedKeywordsMatchOnlyThemselves)
{
    const struct { const char* category; const char* keywords; } tags[] = {
        {"100%", "50% off"}, {"100% sure", "50% off now"}, {"a_c", "a\\b"}, {"abc", "a\\\\b"}, {"%", "x"},
        {"None", "y"},
    };
    // Ids run from 1 to 6 and the dates from 2024-01-01 to 2024-01-06. The "0" before %1 works
    // only while the ids stay single digits.
    int id = 0;
    for (const auto& t : tags) {
        ++id;
        addEmail(id, QString("2024-01-0%1 10:00:00").arg(id));
        addTag(id, t.category, t.keywords);
    }
    // A chosen category has its % and _ escaped, so "100%" misses "100% sure" and "a_c" misses
    // "abc". For the same reason "100%_sure" matches nothing.
    const struct { const char* category; std::vector<int> want; } categories[] = {
        {"100%", {1}}, {"a_c", {3}}, {"%", {5}}, {"None", {6}}, {"100%_sure", {}},
    };
    for (const auto& k : categories) {
        SearchCriteria c = blank();
        c.category = k.category;
        EXPECT_EQ(run(c), k.want) << k.category;
        c.tagsAndTitle = "AND NOT";
        // Every email has one tag here, so the negated category must return all six rows minus the
        // ones it matched.
        EXPECT_EQ(run(c).size(), std::size(tags) - k.want.size()) << "not " << k.category;
    }
    SearchCriteria c = blank();
    // Picked keywords must equal the stored text exactly. "a\\b" is a single backslash in C++, so
    // it matches row 3 and not row 4, whose keywords hold two backslashes.
    c.keywordsPicked = true;
    const struct { const char* keywords; std::vector<int> want; } picked[] = {
        {"50% off", {1}}, {"a\\b", {3}}, {"a\\\\b", {4}},
    };
    for (const auto& k : picked) {
        c.keywords = k.keywords;
        EXPECT_EQ(run(c), k.want) << k.keywords;
    }
    // Typed, the same text keeps its wildcards.
    c.keywordsPicked = false;
    // Typed text is wrapped in % and keeps its own wildcards, so "50% off" matches both row 1 and
    // row 2.
    c.keywords = "50% off";
    EXPECT_EQ(run(c), (std::vector<int>{1, 2}));
}

TEST_F(SearchSqlOnArchive, SortByIdRunsWithEveryTagCriterion)
{
    for (int id = 1; id <= 3; ++id) {
        // Dates run backwards, so id 1 has the latest date. Date order would list 3,2,1, and only
        // the id sort gives 1,2,3.
        addEmail(id, QString("2024-01-0%1 10:00:00").arg(4 - id));
        addTag(id, "Work", "k", 3, "n");
    }
    // Each setter matches all three rows. AND NOT alone becomes cat_fld != "", which "Work"
    // satisfies.
    const std::function<void(SearchCriteria&)> tagCriteria[] = {
        [](SearchCriteria& c) { c.category = "Work"; }, [](SearchCriteria& c) { c.keywords = "k"; },
        [](SearchCriteria& c) { c.notes = "n"; }, [](SearchCriteria& c) { c.priorityTitle = "Medium"; },
        [](SearchCriteria& c) { c.tagsAndTitle = "AND NOT"; },
    };
    for (const auto& set : tagCriteria) {
        SearchCriteria c = blank();
        c.sortFieldRow = 0;
        c.sortFieldCol = 0;
        set(c);
        // On failure, the where half that was built is printed next to the mismatch.
        EXPECT_EQ(run(c), (std::vector<int>{1, 2, 3})) << makeSearchSql(c).searchWhere.toStdString();
    }
}

// Only the leading integer of the limit text is used, so the two earliest rows come back. The
// count afterwards shows that the tags table kept all four rows.
TEST_F(SearchSqlOnArchive, LimitWithAppendedStatementListsTwoAndKeepsTheTags)
{
    for (int id = 1; id <= 4; ++id) {
        addEmail(id, QString("2024-01-0%1 10:00:00").arg(id));
        addTag(id, "Work");
    }
    SearchCriteria c = blank();
    c.limitSearchState = 1;
    c.limitSearchSize = "2; DELETE FROM tags";
    EXPECT_EQ(run(c), (std::vector<int>{1, 2}));
    EXPECT_EQ(count("tags"), 4);
}

// Within results but with no list view, the search reads the email table. "URG" finds "urgent"
// because LIKE ignores ASCII case.
TEST_F(SearchSqlOnArchive, TagCriteriaWithinResultsWithoutAListViewRun)
{
    addEmail(1, "2024-01-01 10:00:00");
    addEmail(2, "2024-01-02 10:00:00");
    addTag(2, "Work", "urgent");
    SearchCriteria c = blank();
    c.searchInList = 1;
    c.keywords = "URG";
    EXPECT_EQ(run(c), (std::vector<int>{2}));
}

TEST_F(SearchSqlOnArchive, WithinResultsReadsTheNewestListView)
{
    // Odd ids come from bob and even ids from ann.
    for (int id = 1; id <= 4; ++id) addEmail(id, QString("2024-01-0%1 10:00:00").arg(id), id % 2 ? "bob@x" : "ann@x");
    // The view holds emails 2 to 4 and names the email columns the search reads, so the query can
    // run against it in place of the email table.
    ASSERT_EQ(c().archiveDb.exec("CREATE VIEW listView2 AS SELECT id,from_fld,to_fld,subj_fld,date_fld,mailbox,body_fld,"
                                 "numAttach,attachNames,attachText,headings FROM email WHERE id IN (2,3,4)"),
              SQLITE_OK);
    addTag(3, "Work");
    addTag(1, "Work");
    SearchCriteria c = blank();
    c.searchInList = 1;
    c.listViewCount = 2;
    c.texts[0] = "bob";
    // Bob sent emails 1 and 3, but only email 3 is in the view.
    EXPECT_EQ(run(c), (std::vector<int>{3}));
    c.texts[0].clear();
    // Both emails 1 and 3 carry the Work tag, but only 3 lies inside listView2.
    c.category = "work";
    EXPECT_EQ(run(c), (std::vector<int>{3}));
}

namespace {
// Builds one mbox message whose Date day comes from day. With an empty attachment the body is
// plain text. Otherwise it is a multipart message with one base64 part carrying the given file
// name.
QByteArray mboxMessage(const QByteArray& subject, const QByteArray& attachment, const QByteArray& day)
{
    QByteArray m = "From x@example.com Mon Jul  1 10:00:00 2024\nFrom: Ann <ann@example.com>\nTo: bob@example.com\n"
                   "Subject: " + subject + "\nDate: " + day + " Jul 2024 10:00:00 +0000\nMIME-Version: 1.0\n";
    if (attachment.isEmpty()) return m + "Content-Type: text/plain\n\nNo attachment.\n\n";
    return m + "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nSee attached.\n"
               "--BB\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" +
           attachment + "\"\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n--BB--\n\n";
}
}  // namespace

// Archives five messages through the controller's real run, so attachNames and numAttach are
// filled in by archiving rather than written directly.
TEST_F(SearchSqlOnArchive, NotImagesLeavesOutPngMailArchivedByARun)
{
    const QString mbox = home.write("mail.mbox", mboxMessage("Picture", "photo.png", "01") +
                                                     mboxMessage("Report", "report.pdf", "02") +
                                                     mboxMessage("Plain", {}, "03") + mboxMessage("Other", "a.pdf", "04") +
                                                     mboxMessage("Archive", "files.zip", "05"));
    // The file answer is queued before openMbox, which takes it as the chosen mbox.
    platform.openAnswers.enqueue({mbox});
    c().openMbox();
    // The spy is created before parseEmail, so a runFinished sent early is not missed. The wait is
    // bounded by kHangGuardMs.
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    // Ids are assigned by the archiving run, so the photo mail is found by its attachment name.
    std::vector<int> withPng = ids("SELECT id FROM email WHERE attachNames LIKE '%photo.png%'");
    ASSERT_EQ(withPng.size(), 1u);

    SearchCriteria c = blank();
    c.onlyAttachments = true;
    c.attachTypes[0] = true;
    c.opsTitles[8] = "AND NOT";
    // numAttach>0 drops the plain mail and NOT images drops the png. That leaves the two pdf mails
    // and the zip mail.
    const std::vector<int> found = run(c);
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(std::count(found.begin(), found.end(), withPng[0]), 0);
    c.opsTitles[8] = "AND";
    // Without NOT, the same chain finds only the png mail.
    EXPECT_EQ(run(c), withPng);
    // Neither images nor documents: only the mail with the zip file.
    c.attachTypes[1] = true;
    c.opsTitles[8] = "AND NOT";
    // With documents added under NOT, both pdf mails drop out and only the zip mail remains.
    EXPECT_EQ(run(c), ids("SELECT id FROM email WHERE attachNames LIKE '%files.zip%'"));
}
