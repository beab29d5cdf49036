#pragma once
// Small helpers several test programs share: waiting on a condition that no signal announces, reading a
// whole file, an archive's indexes, and file modes that hold for root as well.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "HangGuard.h"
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

// Root ignores file modes through CAP_DAC_OVERRIDE. While this lives the calling thread does without it, so a
// file of mode 0444 is read-only for the engine here as it is for any user.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof saved_);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};
