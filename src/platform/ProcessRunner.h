#pragma once
// Runs an external program from an argument vector (never through a shell) and collects its output.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct ProcessResult {
    bool started = false;
    int status = -1;  // exit code; -1 when it did not start or crashed
    QByteArray out;
    QByteArray err;
};

class ProcessRunner {
public:
    // Reads both pipes while waiting, so a chatty program cannot block on a full pipe.
    static ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input = {},
                             int timeoutMs = 60000);
};
