#pragma once
// Small helpers several test programs share: waiting on a condition that no signal announces, and reading a
// whole file.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <functional>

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
