#include "store/SameMessage.h"

QString sameMessageCondition(const SameMessageTerms& t)
{
    // The body prefix is matched literally: its backslashes, % and _ are escaped.
    return QStringLiteral("e.date_fld=%1 AND e.to_fld=%2 AND e.from_fld=%3 AND CAST(e.subj_fld AS TEXT)=CAST(%4 AS TEXT) "
                          "AND CAST(e.body_fld AS TEXT) LIKE replace(replace(replace(substr(CAST(%5 AS TEXT),1,400),"
                          "'\\','\\\\'),'%','\\%'),'_','\\_')||'%' ESCAPE '\\'")
        .arg(t.date, t.to, t.from, t.subject, t.body);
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

QByteArray messageIdOf(QByteArrayView headers)
{
    static constexpr QByteArrayView kName("message-id:");
    const qsizetype n = headers.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype eol = headers.indexOf('\n', pos);
        if (eol < 0) eol = n;
        QByteArrayView line = headers.sliced(pos, eol - pos);
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break;  // the end of the header block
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
