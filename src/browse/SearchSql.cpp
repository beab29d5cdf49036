/*
 * Turns a SearchCriteria snapshot of the search sheet into SQLite text: the SELECT with its table
 * list, and a WHERE tail that also carries ORDER BY and LIMIT. makeSearchSql works on a copy of
 * the criteria and builds the pieces in a fixed order: the date bounds, a group of field and
 * attachment criteria, then a separate group of tag criteria joined to the tags table. The
 * criterion helpers share a counter passed by reference, and a connective goes in only when the
 * counter is already non-zero. The literal helpers double quote characters so typed text cannot
 * end a string early.
 */
#include "browse/SearchSql.h"

#include "archiving/DateText.h"

#include "store/SettingsValues.h"

#include <QDate>
#include <QStringList>

const std::array<const char*, 8> searchFieldTitles = {
    "From", "To", "Subject", "Mailbox", "Body Text", "Attachment Name", "Attachment Contents", "Raw Headings",
};

namespace {

// Parallel to searchFieldTitles: title i is searched in column i, so both lists must keep the same
// order and length. applyEntireMessageFill also relies on this order, because it fills only the
// first six.
const std::array<const char*, 8> fieldColumns = {
    "from_fld", "to_fld", "subj_fld", "mailbox", "body_fld", "attachNames", "attachText", "headings",
};

// Each chain follows a first "attachNames LIKE " and is written unchanged.
const std::array<const char*, 5> attachTypeTexts = {
    "'%.jpg%' OR attachNames LIKE  '%.jpeg%' OR attachNames LIKE  '%.png%' OR attachNames LIKE  '%.gif%' OR "
    "attachNames LIKE  '%.tiff%' OR attachNames LIKE  '%.tif%' OR attachNames LIKE  '%.ai%' OR attachNames LIKE  "
    "'%.svg%' OR attachNames LIKE  '%.webp%' OR attachNames LIKE  '%.icns%' OR attachNames LIKE  '%.ico%' OR "
    "attachNames LIKE  '%.psd%' OR attachNames LIKE  '%.bmp%' OR attachNames LIKE '%.eps%'",
    "'%.doc%' OR attachNames LIKE '%.docx%' OR attachNames LIKE '%.rtf%' OR attachNames LIKE '%.txt%' OR "
    "attachNames LIKE '%.pdf%' OR attachNames LIKE '%.pages%'",
    "'%.wav%' OR attachNames LIKE '%.mp3%' OR attachNames LIKE '%.aac%' OR attachNames LIKE '%.aiff%' OR "
    "attachNames LIKE '%.aif%' OR attachNames LIKE '%.m4a%' OR attachNames LIKE '%.mp2%' OR attachNames LIKE "
    "'%.au%' OR attachNames LIKE '%.ogg%' OR attachNames LIKE '%.oga%' OR attachNames LIKE '%.rm%'",
    "'%.mp4%' OR attachNames LIKE '%.mpg%' OR attachNames LIKE '%.webm%' OR attachNames LIKE '%.mov%' OR "
    "attachNames LIKE '%.moov%' OR attachNames LIKE '%.avi%' OR attachNames LIKE '%.m4v%' OR attachNames LIKE "
    "'%.flv%' OR attachNames LIKE '%.mpeg%' OR attachNames LIKE '%.ogv%' OR attachNames LIKE '%.swf%' OR "
    "attachNames LIKE '%.wmv%'",
    "'%.zip%' OR attachNames LIKE '%.gzip%' OR attachNames LIKE '%.dmg%' OR attachNames LIKE '%.rar%' OR "
    "attachNames LIKE '%.tar%' OR attachNames LIKE '%.tgz%'",
};

// For example, "OR NOT" both ORs and negates, "AND NOT" only negates, and "AND" does neither.
bool joinsWithOr(const QString& opsTitle) { return opsTitle.startsWith(QLatin1String("OR")); }
bool negates(const QString& opsTitle) { return opsTitle.endsWith(QLatin1String("NOT")); }
QString connective(const QString& opsTitle)
{
    // ") AND (" closes the current parenthesised group and opens a new one, so OR binds tighter
    // than AND. For example, lines A, OR B, AND C give (A OR B) AND (C).
    return joinsWithOr(opsTitle) ? QStringLiteral(" OR ") : QStringLiteral(") AND (");
}

QString columnForField(const QString& title)
{
    for (size_t i = 0; i < searchFieldTitles.size(); ++i)
        if (title == QLatin1String(searchFieldTitles[i])) return QString::fromLatin1(fieldColumns[i]);
    // A title outside the list can only come from a changed window definition: search nothing rather
    // than write an empty column name.
    return QStringLiteral("from_fld");
}

// The index in the list is the stored value: "High" gives 4. An unknown title gives 0, the same as
// "None".
int priorityValue(const QString& title)
{
    static const char* const titles[] = {"None", "Lowest", "Low", "Medium", "High", "Highest"};
    for (int i = 0; i < 6; ++i)
        if (title == QLatin1String(titles[i])) return i;
    return 0;
}

// The id is named with its table: with the tags joined a bare "id" is ambiguous.
QString sortText(int row, int col, const QString& idExpression)
{
    if (row == 0) return col == 0 ? idExpression + QLatin1Char(' ') : QStringLiteral("UPPER(from_fld) ");
    if (col == 0) return QStringLiteral("date_fld ");
    if (col == 1) return QStringLiteral("UPPER(subj_fld) ");
    return QStringLiteral("UPPER(mailbox) ");
}

// A stored value compared as a whole: LIKE keeps the match case-insensitive for ASCII letters, and the
// value's own wildcards and escape character are escaped.
QString wholeValueMatch(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    // Single quotes: a double-quoted text that names a column would be read as that column.
    return singleQuotedLiteral(escaped) + QStringLiteral(" ESCAPE '\\'");
}

}  // namespace

// Returns only the body, so the caller adds the surrounding quotes and % marks. For example, say
// "hi" becomes say ""hi"". A typed % or _ is left as is and still acts as a LIKE wildcard.
QString doubleQuotedLiteralBody(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return out;
}

// Quotes are added here. For example, O'Neil becomes 'O''Neil'.
QString singleQuotedLiteral(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

int searchLimitValue(const QString& text) { return leadingInteger(text); }

// isDefault is true when coversEveryDate reports that the window spans every date. makeSearchSql
// then writes no date bound at all.
SearchDateRange searchDateRange(const QString& beginMo, const QString& beginDa, const QString& beginYr,
                                const QString& endMo, const QString& endDa, const QString& endYr)
{
    const DateWindow w = dateWindowFromTitles(beginMo, beginDa, beginYr, endMo, endDa, endYr);
    return {w.begin, w.end, coversEveryDate(w.begin, w.end)};
}

// Each bound is written only when its text is non-empty. With neither bound the result is an empty
// string; with both they are joined by " AND ".
QString dateRangeCondition(const SearchDateRange& range)
{
    QStringList bounds;
    if (!range.begin.isEmpty()) bounds << QStringLiteral("date_fld >= \"%1\"").arg(range.begin);
    if (!range.end.isEmpty()) bounds << QStringLiteral("date_fld <= \"%1\"").arg(range.end);
    return bounds.join(QStringLiteral(" AND "));
}

// With no entire-message text, c is left untouched and the result is false. Otherwise the first
// six lines (From through Attachment Name) get the text and the last two are cleared. Because the
// first op is AND and the rest OR, the six lines form one OR group.
bool applyEntireMessageFill(SearchCriteria& c)
{
    if (c.entireMessage.isEmpty()) return false;
    for (int i = 0; i < 8; ++i) {
        c.fieldTitles[i] = QString::fromLatin1(searchFieldTitles[i]);
        c.texts[i] = i < 6 ? c.entireMessage : QString();
        c.opsTitles[i] = i == 0 ? QStringLiteral("AND") : QStringLiteral("OR");
    }
    return true;
}

// Adds one line's criterion and raises criteriaCount by one. For example, with ops "OR NOT", field
// "To" and text ab, and an earlier criterion present, it gives ' OR to_fld NOT LIKE "%ab%"'.
QString searchFieldCriterion(const SearchCriteria& c, int i, int& criteriaCount)
{
    const QString text = doubleQuotedLiteralBody(c.texts[i]);
    const QString& ops = c.opsTitles[i];
    QString out;
    if (criteriaCount != 0) out += connective(ops);
    out += (negates(ops) ? QStringLiteral("%1 NOT LIKE") : QStringLiteral("%1 LIKE")).arg(columnForField(c.fieldTitles[i]));
    out += QStringLiteral(" \"%") + text + QStringLiteral("%\"");
    ++criteriaCount;
    return out;
}

// Index i of types follows attachTypeTexts: graphics, documents, audio, video, compressed. Each
// chosen type gives its own LIKE chain, and the chains are OR-ed together. Both counters rise by
// the number of chains, not by one. When no type is chosen it returns an empty string and leaves
// the counters unchanged.
QString searchAttachCriterion(const QString& ops, const std::array<bool, 5>& types, int& criteriaCount,
                              int& attachTypeCount)
{
    QStringList chains;
    for (size_t i = 0; i < types.size(); ++i)
        if (types[i]) chains << QStringLiteral("attachNames LIKE ") + QString::fromLatin1(attachTypeTexts[i]);
    if (chains.isEmpty()) return QString();
    QString out;
    if (criteriaCount != 0) out += joinsWithOr(ops) ? QStringLiteral(" OR ") : QStringLiteral(") AND (");
    const QString anyType = chains.join(QStringLiteral(" OR "));
    // NOT applies to all the chosen types together: mail with none of them.
    out += negates(ops) ? QStringLiteral("NOT (") + anyType + QLatin1Char(')') : anyType;
    criteriaCount += int(chains.size());
    attachTypeCount += int(chains.size());
    return out;
}

SearchQuery makeSearchSql(const SearchCriteria& input)
{
    // The fill runs on a copy, so the caller's criteria stay as given. A caller that already
    // applied the fill gets the same values again.
    SearchCriteria c = input;
    applyEntireMessageFill(c);
    SearchQuery q;

    const SearchDateRange range = searchDateRange(c.beginMo, c.beginDa, c.beginYr, c.endMo, c.endDa, c.endYr);
    const QString& category = c.category;

    const bool tagsNot = negates(c.tagsAndTitle);
    const bool anyTag =
        !category.isEmpty() || !c.keywords.isEmpty() || !c.notes.isEmpty() || !c.priorityTitle.isEmpty();
    // The tags table is joined when any tag criterion is set or the tags title negates. In that
    // case the NOT alone still filters on cat_fld.
    q.searchTables = (anyTag || tagsNot) ? QStringLiteral("email,tags") : QStringLiteral("email");
    QString idExpression = QStringLiteral("email.id");
    // The newest list view, listView<listViewCount>, stands in for email, including inside
    // "email,tags".
    if (c.searchInList && c.listViewCount != 0) {
        const QString view = QStringLiteral("listView") + QString::number(c.listViewCount);
        q.searchTables.replace(QStringLiteral("email"), view);
        idExpression = view + QStringLiteral(".id");
    }
    // Within results but with no list view the whole email table is searched; "email.id" keeps the tag
    // join unambiguous there.
    const QString order = sortText(c.sortFieldRow, c.sortFieldCol, idExpression) +
                          (c.sortOrder == 0 ? QStringLiteral("ASC") : QStringLiteral("DESC"));

    q.searchSelect = QStringLiteral("SELECT %1,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' "
                                    "ELSE mailbox END),numAttach FROM %2 ")
                         .arg(idExpression, q.searchTables);

    QString& where = q.searchWhere;
    // This starts without a leading space; each later piece brings its own.
    if (!range.isDefault) where = QStringLiteral("WHERE ") + dateRangeCondition(range);

    bool anyText = false;
    for (const QString& t : c.texts) anyText = anyText || !t.isEmpty();
    // The field and attachment criteria share one parenthesised group, which is closed after the
    // attachment part.
    if (anyText || c.onlyAttachments) {
        if (!where.isEmpty())
            where += QStringLiteral(" AND (");
        else
            where = QStringLiteral(" WHERE (");
        for (int i = 0; i < 8; ++i)
            if (!c.texts[i].isEmpty()) where += searchFieldCriterion(c, i, q.criteriaCount);
        if (c.onlyAttachments) {
            // numAttach>0 is ANDed in whatever the last line's op was. For example, subject x with
            // only-attachments gives ' WHERE (subj_fld LIKE "%x%" AND numAttach>0)'.
            if (q.criteriaCount != 0) where += QStringLiteral(" AND ");
            where += QStringLiteral("numAttach>0");
            ++q.criteriaCount;
            q.attachTypeCount = 0;
            where += searchAttachCriterion(c.opsTitles[8], c.attachTypes, q.criteriaCount, q.attachTypeCount);
        }
        where += QLatin1Char(')');
    }

    // The tag group is counted from zero, so its first criterion gets no connective. The returned
    // criteriaCount therefore counts only the tag criteria.
    q.criteriaCount = 0;
    if (anyTag || tagsNot) {
        // The join condition is ANDed onto an existing WHERE, or starts one.
        if (where.contains(QLatin1String("WHERE")))
            where += QStringLiteral(" AND %1=tags.id AND (").arg(idExpression);
        else
            where = QStringLiteral(" WHERE %1=tags.id AND (").arg(idExpression);
        if (category.isEmpty()) {
            // With no category chosen, the negation alone keeps mail whose cat_fld is not empty.
            if (tagsNot) {
                where += QStringLiteral("cat_fld != \"\"");
                ++q.criteriaCount;
            }
        } else {
            // Picked from the stored categories: that category alone.
            where += (tagsNot ? QStringLiteral("cat_fld NOT LIKE ") : QStringLiteral("cat_fld LIKE ")) +
                     wholeValueMatch(category);
            ++q.criteriaCount;
        }
        // Typed text is a pattern found anywhere in the column; a stored text picked from a list is matched whole.
        auto tagCriterion = [&](const QString& opsTitle, const QString& column, const QString& value, bool picked) {
            if (q.criteriaCount != 0) where += connective(opsTitle);
            where += column + (negates(opsTitle) ? QStringLiteral(" NOT LIKE ") : QStringLiteral(" LIKE "));
            where += picked ? wholeValueMatch(value)
                            : QStringLiteral("\"%") + doubleQuotedLiteralBody(value) + QStringLiteral("%\"");
            ++q.criteriaCount;
        };
        // Each criterion takes its connective from the button set before it: keywords follow
        // catAndTitle, and notes follow keywordsAndTitle.
        if (!c.keywords.isEmpty()) tagCriterion(c.catAndTitle, QStringLiteral("key_fld"), c.keywords, c.keywordsPicked);
        if (!c.notes.isEmpty()) tagCriterion(c.keywordsAndTitle, QStringLiteral("notes_fld"), c.notes, false);
        if (!c.priorityTitle.isEmpty()) {
            if (q.criteriaCount != 0) where += connective(c.priorityAndTitle);
            const int value = priorityValue(c.priorityTitle);
            where += negates(c.priorityAndTitle) ? QStringLiteral("priority_fld != %1").arg(value)
                                                 : QStringLiteral("priority_fld=%1").arg(value);
            ++q.criteriaCount;
        }
        where += QLatin1Char(')');
    }

    where += QStringLiteral(" ORDER BY ") + order;
    // The LIMIT is written only when limiting is switched on and the parsed size is non-zero.
    const int limit = searchLimitValue(c.limitSearchSize);
    if (c.limitSearchState && limit != 0) where += QStringLiteral(" LIMIT ") + QString::number(limit);
    return q;
}
