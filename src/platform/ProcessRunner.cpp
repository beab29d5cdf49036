/*
 * Runs a program with the given input written in full and its stdin then closed, waits up to the
 * timeout, and collects both outputs. A program that outlives the timeout is killed first.
 */
#include "platform/ProcessRunner.h"

#include <QProcess>

ProcessResult ProcessRunner::run(const QString& program, const QStringList& args, const QByteArray& input,
                                 int timeoutMs)
{
    ProcessResult r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.start();
    if (!p.waitForStarted()) return r;
    r.started = true;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A program killed after the timeout ends as a crash, so it reports -1, the same as one that
    // never started.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}
