#pragma once
// A MariaDB server of one test's own: an empty data folder, a socket and no network port, no grant tables
// (anyone may connect), the server's default SQL mode. Stopped when the object goes, also after a failure.
#include "HangGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

#include <unistd.h>

class MariaDbServer {
public:
    struct Answer {
        int exitCode = -1;
        QByteArray out, err;
    };

    // Where scripts/deps puts the programs; the server lives in sbin, which a user's PATH may lack.
    static QString program(const QString& name)
    {
        const QString inPath = QStandardPaths::findExecutable(name);
        return inPath.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin"}) : inPath;
    }

    // Starts the server in `folder` and waits for its socket. False (with error() saying why) when the program
    // is missing or the server does not come up.
    bool start(const QString& folder)
    {
        folder_ = folder;
        const QString server = program("mariadbd");
        if (server.isEmpty()) return fail("mariadbd not found: scripts/deps installs mariadb-server-core");
        if (program("mariadb").isEmpty()) return fail("mariadb not found: scripts/deps installs mariadb-client-core");
        QDir().mkpath(folder + "/data");
        QDir().mkpath(folder + "/run");
        // --no-defaults: the machine's own configuration plays no part. The small InnoDB log and pool only
        // save time and disk; they leave the SQL mode alone.
        QStringList args = {"--no-defaults",
                            "--datadir=" + folder + "/data",
                            "--socket=" + socket(),
                            "--pid-file=" + folder + "/run/mariadbd.pid",
                            "--log-error=" + folder + "/error.log",
                            "--skip-networking",
                            "--skip-grant-tables",
                            "--innodb-log-file-size=4M",
                            "--innodb-buffer-pool-size=16M"};
        if (geteuid() == 0) args << "--user=root";  // the server refuses to run as root otherwise

        QFileSystemWatcher watcher({folder + "/run"});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        server_.setProgram(server);
        server_.setArguments(args);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start();
        if (!server_.waitForStarted(kHangGuardMs)) return fail("mariadbd did not start: " + server_.errorString());
        const QDeadlineTimer deadline(kHangGuardMs);
        while (!QFileInfo::exists(socket())) {
            if (server_.state() == QProcess::NotRunning) return fail("mariadbd ended:\n" + errorLog());
            if (deadline.hasExpired())
                return fail("no socket after " + QString::number(kHangGuardMs) + " ms:\n" + errorLog());
            // Woken by the socket's arrival; the bound only lets a server that ends be noticed.
            changed.wait(int(std::min<qint64>(200, deadline.remainingTime())));
        }
        return true;
    }

    ~MariaDbServer()
    {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(30000)) {
            server_.kill();
            server_.waitForFinished(10000);
        }
    }

    // Runs the client on the server's socket: the statements of `file` on its standard input, or `query`.
    Answer client(const QString& query, const QString& file = QString()) const
    {
        QStringList args = {"--no-defaults", "--socket=" + socket(), "--user=root", "--batch", "--raw",
                            "--skip-column-names"};
        if (!query.isEmpty()) args << "--execute=" + query;
        QProcess p;
        if (!file.isEmpty()) p.setStandardInputFile(file);
        p.start(program("mariadb"), args);
        Answer a;
        if (!p.waitForFinished(kHangGuardMs)) {
            p.kill();
            p.waitForFinished(10000);
            a.err = "mariadb did not finish";
            return a;
        }
        a.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        a.out = p.readAllStandardOutput();
        a.err = p.readAllStandardError();
        return a;
    }

    QString error() const { return error_; }

private:
    QString socket() const { return folder_ + "/run/mariadbd.sock"; }
    QString errorLog() const
    {
        QFile log(folder_ + "/error.log");
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

    QString folder_;
    QProcess server_;
    QString error_;
};
