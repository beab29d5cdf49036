#include "store/SameMessage.h"

QString sameMessageCondition(const SameMessageTerms& t)
{
    // The body prefix is matched literally: its backslashes, % and _ are escaped.
    const QString subjects = sameSubjectCondition(QStringLiteral("e.subj_fld"), t.subject);
    return QStringLiteral("e.date_fld=%1 AND e.to_fld=%2 AND e.from_fld=%3 AND %4 "
                          "AND CAST(e.body_fld AS TEXT) LIKE replace(replace(replace(substr(CAST(%5 AS TEXT),1,400),"
                          "'\\','\\\\'),'%','\\%'),'_','\\_')||'%' ESCAPE '\\'")
        .arg(t.date, t.to, t.from, subjects, t.body);
}

QString storedHeaderBlock(const QString& row, const QString& rawTable)
{
    return QStringLiteral("CASE WHEN length(%1.headings)>=2 THEN %1.headings "
                          "ELSE (SELECT substr(orig_fld,1,65536) FROM %2 WHERE %2.id=%1.id) END")
        .arg(row, rawTable);
}

QByteArrayView headerBlockOf(QByteArrayView message)
{
    qsizetype end = 0;  // the end of the block's last line, without its line end
    qsizetype pos = 0;
    while (pos < message.size()) {
        qsizetype eol = message.indexOf('\n', pos);
        if (eol < 0) eol = message.size();
        qsizetype lineEnd = eol;
        if (lineEnd > pos && message[lineEnd - 1] == '\r') --lineEnd;
        if (lineEnd == pos) break;
        end = lineEnd;
        pos = eol + 1;
    }
    return message.first(end);
}

QString subjectForComparison(const QString& expression)
{
    const QString text = QStringLiteral("CAST(%1 AS TEXT)").arg(expression);
    // Tabs and line ends become spaces; each pass then shortens a run of n spaces to ceil(n/2), so that 16
    // passes leave one space of any run up to 65536 long. A longer run only keeps two copies apart.
    QString unfolded =
        QStringLiteral("replace(replace(replace(%1,char(9),' '),char(13),' '),char(10),' ')").arg(text);
    for (int pass = 0; pass < 16; ++pass) unfolded = QStringLiteral("replace(%1,'  ',' ')").arg(unfolded);
    // Most subjects hold no folding white space beyond single spaces: they are taken as they are.
    return QStringLiteral("CASE WHEN instr(%1,'  ')+instr(%1,char(9))+instr(%1,char(10))+instr(%1,char(13))=0 "
                          "THEN %1 ELSE %2 END")
        .arg(text, unfolded);
}

QString sameSubjectCondition(const QString& a, const QString& b)
{
    return QStringLiteral("(CAST(%1 AS TEXT)=CAST(%2 AS TEXT) OR %3=%4)")
        .arg(a, b, subjectForComparison(a), subjectForComparison(b));
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The msg-id of a field value: what stands between its first "<" and the ">" after it, or, in a value without
// brackets, its first word. Folding white space inside is dropped.
QByteArray idFromValue(QByteArrayView value)
{
    const qsizetype open = value.indexOf('<');
    QByteArrayView id;
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open + 1);
        id = value.sliced(open + 1, (close < 0 ? value.size() : close) - open - 1);
    } else {
        qsizetype begin = 0;
        while (begin < value.size() && isBlank(value[begin])) ++begin;
        qsizetype end = begin;
        while (end < value.size() && !isBlank(value[end])) ++end;
        id = value.sliced(begin, end - begin);
    }
    QByteArray out;
    out.reserve(id.size());
    for (char c : id)
        if (!isBlank(c)) out += c;
    return out;
}

}  // namespace

QByteArray messageIdOf(QByteArrayView message)
{
    static constexpr QByteArrayView kName("message-id:");
    const QByteArrayView headers = headerBlockOf(message);
    const qsizetype n = headers.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype eol = headers.indexOf('\n', pos);
        if (eol < 0) eol = n;
        QByteArrayView line = headers.sliced(pos, eol - pos);
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() >= kName.size() && line.first(kName.size()).compare(kName, Qt::CaseInsensitive) == 0) {
            QByteArray value = line.sliced(kName.size()).toByteArray();
            // Continuation lines start with white space.
            qsizetype next = eol + 1;
            while (next < n && (headers[next] == ' ' || headers[next] == '\t')) {
                qsizetype end = headers.indexOf('\n', next);
                if (end < 0) end = n;
                value += ' ';
                value += headers.sliced(next, end - next);
                next = end + 1;
            }
            return idFromValue(value);
        }
        pos = eol + 1;
    }
    return {};
}

bool messageIdsAgree(const QByteArray& a, const QByteArray& b) { return a.isEmpty() || b.isEmpty() || a == b; }

bool messageIdsAgree(QByteArrayView storedHeaderBlock, const QByteArray& incomingId)
{
    // A message without one is taken as it is, with no need to read the stored block.
    return incomingId.isEmpty() || messageIdsAgree(messageIdOf(storedHeaderBlock), incomingId);
}
