/*
 * Keeps a small text file recording when each archive last passed its check; the file is always
 * read whole and rewritten whole. entriesIn parses it, lastPassed takes the first matching line,
 * and notePassed replaces that archive's line. stillHolds judges whether a pass is still under a
 * day old.
 */
#include "archiving/ArchiveChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace {
constexpr qint64 kSecondsInADay = 24 * 60 * 60;

struct Entry {
    QDateTime when;
    QString archive;
};

QList<Entry> entriesIn(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<Entry> out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // A result of -1 (no tab) or 0 (empty time) skips the line.
        if (tab <= 0) continue;
        QDateTime when = QDateTime::fromString(QString::fromLatin1(line.left(tab)), Qt::ISODate);
        if (when.isValid()) out.push_back({when.toUTC(), QString::fromUtf8(line.mid(tab + 1))});
    }
    return out;
}
}  // namespace

std::optional<QDateTime> ArchiveChecks::lastPassed(const QString& archive) const
{
    for (const Entry& e : entriesIn(path_))
        if (e.archive == archive) return e.when;
    return std::nullopt;
}

bool ArchiveChecks::notePassed(const QString& archive, const QDateTime& when)
{
    QList<Entry> entries = entriesIn(path_);
    // Dropping the earlier lines keeps one line per archive, so lastPassed's first match is the
    // only one.
    entries.removeIf([&archive](const Entry& e) { return e.archive == archive; });
    entries.push_back({when.toUTC(), archive});
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (const Entry& e : entries)
        f.write(e.when.toString(Qt::ISODate).toLatin1() + '\t' + e.archive.toUtf8() + '\n');
    // Only a successful commit replaces the file; a failed write leaves the old list in place.
    return f.commit();
}

bool ArchiveChecks::stillHolds(const std::optional<QDateTime>& last, const QDateTime& now)
{
    // A time ahead of now (a clock set back) proves nothing.
    if (!last) return false;
    // Negative when last is after now.
    const qint64 age = last->secsTo(now);
    // For example, a pass at 09:00 still holds at 08:59 the next day (age 86340), but not at 09:00
    // (age 86400).
    return age >= 0 && age < kSecondsInADay;
}

QString damagedArchiveText(const QString& archive, const QString& problem)
{
    return QStringLiteral("%1 is damaged (%2). Restore it from a copy.").arg(archive, problem);
}
