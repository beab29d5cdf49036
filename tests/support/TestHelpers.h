#pragma once
// Small helpers several test programs share: waiting on a condition that no signal announces, reading a
// whole file, and an archive's indexes.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "store/Sqlite.h"

// Runs the event loop until done answers true, checking every pollMs; false when timeoutMs pass first.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 20)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every index of the connection's database as "name: statement", in name order.
inline QStringList indexStatements(Database& db)
{
    QStringList out;
    db.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql NOT NULL ORDER BY name"),
            [&out](const Row& r) {
                out << QString::fromUtf8(r.bytes(0)) + QStringLiteral(": ") + QString::fromUtf8(r.bytes(1));
                return 0;
            });
    return out;
}

// "ok" when the file, its tables and its indexes agree.
inline QString integrityCheck(Database& db)
{
    QString answer;
    db.exec(QStringLiteral("PRAGMA integrity_check"), [&answer](const Row& r) {
        answer += QString::fromUtf8(r.bytes(0));
        return 0;
    });
    return answer;
}
