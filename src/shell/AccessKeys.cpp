#include "shell/AccessKeys.h"

#include <QSet>

namespace {

// The position of the character after the marker, or -1.
qsizetype markerPosition(const QString& title)
{
    for (qsizetype i = 0; i + 1 < title.size(); ++i) {
        if (title[i] != QLatin1Char('&')) continue;
        if (title[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

bool usable(QChar c) { return c.isLetterOrNumber(); }

// Where in the plain title the key goes: a free letter that starts a word first, then any free letter or digit.
qsizetype keyPosition(const QString& plain, const QSet<QChar>& taken)
{
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
        if (wordStart && usable(plain[i]) && !taken.contains(plain[i].toLower())) return i;
    }
    for (qsizetype i = 0; i < plain.size(); ++i)
        if (usable(plain[i]) && !taken.contains(plain[i].toLower())) return i;
    return -1;
}

QString escaped(const QString& plain)
{
    QString out = plain;
    return out.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

QString withoutAccessKey(const QString& title)
{
    QString out;
    out.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&') && i + 1 < title.size()) ++i;
        out += title[i];
    }
    return out;
}

QChar accessKeyOf(const QString& title)
{
    const qsizetype at = markerPosition(title);
    return at < 0 ? QChar() : title[at].toLower();
}

QStringList withAccessKeys(const QStringList& titles)
{
    QStringList out = titles;
    QSet<QChar> taken;
    std::vector<bool> done(size_t(titles.size()), false);
    // Keys already given are kept first, in order: an earlier title wins a key that two claim.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QChar key = accessKeyOf(titles[i]);
        if (key.isNull() || !usable(key) || taken.contains(key)) continue;
        taken.insert(key);
        done[size_t(i)] = true;
    }
    for (qsizetype i = 0; i < titles.size(); ++i) {
        if (done[size_t(i)]) continue;
        const QString plain = withoutAccessKey(titles[i]);
        const qsizetype at = keyPosition(plain, taken);
        if (at < 0) {
            out[i] = escaped(plain);
            continue;
        }
        taken.insert(plain[at].toLower());
        out[i] = escaped(plain.left(at)) + QLatin1Char('&') + escaped(plain.mid(at));
    }
    return out;
}
