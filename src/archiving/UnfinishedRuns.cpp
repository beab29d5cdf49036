#include "archiving/UnfinishedRuns.h"

#include <QFile>
#include <QSaveFile>

QStringList UnfinishedRuns::archives() const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out << QString::fromUtf8(line);
    return out;
}

// Whole or not at all, and on the disk before the run goes on: a kill right after leaves the note in place.
bool UnfinishedRuns::write(const QStringList& archives) const
{
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (const QString& archive : archives) f.write(archive.toUtf8() + '\n');
    return f.commit();
}

bool UnfinishedRuns::contains(const QString& archive) const { return archives().contains(archive); }

bool UnfinishedRuns::add(const QString& archive)
{
    QStringList list = archives();
    if (list.contains(archive)) return true;
    list << archive;
    return write(list);
}

bool UnfinishedRuns::remove(const QString& archive)
{
    QStringList list = archives();
    if (!list.removeAll(archive)) return true;
    return write(list);
}
