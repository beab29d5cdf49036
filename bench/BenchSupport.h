// What the benchmark programs share: a platform that answers at once, resident and SQLite memory figures,
// the fastest of several timed runs, and feeding a script to a command-line tool. Each bench/*.cpp is its own
// program, so everything here is inline.
#pragma once

#include "platform/Platform.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QQueue>

#include <malloc.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace bench {

// Windows off screen, before the application starts; the web view's helper process refuses to run as root
// inside its sandbox.
inline void runOffscreen()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
}

// Answers every question at once: alerts with the next queued answer (else the first button), panels with
// the paths set beforehand (else cancelled).
class BenchPlatform : public Platform {
public:
    QQueue<int> answers;
    QStringList alertTitles;  // every alert shown, in order
    bool echoAlerts = false;  // also print each alert on stderr
    QStringList openAnswer;
    QString saveAnswer;
    QString printFile;  // the print panel chooses this PDF file; none: the panel is cancelled

    int alert(const QString& title, const QString& text, AlertStyle, const QStringList&, QWidget*, int) override
    {
        alertTitles.append(title);
        if (echoAlerts) std::fprintf(stderr, "alert: %s: %s\n", qPrintable(title), qPrintable(text));
        return answers.isEmpty() ? 0 : answers.dequeue();
    }
    QStringList openPanel(const OpenPanelOptions&, QWidget*) override { return openAnswer; }
    QString savePanel(const SavePanelOptions&, QWidget*) override { return saveAnswer; }
    void notify(const QString&, const QString&) override {}
    ProcessResult runProcess(const QString&, const QStringList&, const QByteArray&) override { return {}; }
    bool startDetached(const QString&, const QStringList&) override { return false; }
    bool openUrl(const QUrl&) override { return false; }
    bool acquireInstanceLock(const QString&) override { return true; }
    void logLine(const QString&) override {}
    bool printPanel(QPrinter& printer, QWidget*) override
    {
        if (printFile.isEmpty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printFile);
        return true;
    }
};

// ---- Memory ----

// A figure in KB from /proc/self/status ("VmRSS:", "VmHWM:"), or -1.
inline qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Peak resident memory since the last reset; getrusage's lifetime peak when /proc has none.
inline qint64 peakKb()
{
    const qint64 hwm = statusKb("VmHWM:");
    if (hwm >= 0) return hwm;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Starts a new peak: the kernel forgets the high-water mark of resident memory (5 into clear_refs).
inline void restartPeakMark()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Hands freed heap back to the system first, so that one phase's leftovers do not count as the next one's peak.
inline void resetPeak()
{
    malloc_trim(0);
    restartPeakMark();
}

// SQLite's own heap high-water mark: restarted, and read (KB) since the restart.
inline void resetSqlitePeak()
{
    sqlite3_int64 cur = 0, hi = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &cur, &hi, 1);
}
inline qint64 sqlitePeakKb()
{
    sqlite3_int64 cur = 0, hi = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &cur, &hi, 0);
    return hi / 1024;
}

// ---- Timing ----

// The fastest of `times` runs of work, in seconds.
inline double fastestSeconds(int times, const std::function<void()>& work)
{
    double best = 1e99;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// ---- Generated messages ----

// Names and mail domains the generated senders and recipients are made of.
inline const char* const kFirst[] = {"Ann", "Bob", "Carla", "David", "Eve", "Frank", "Grace", "Hugo", "Ines", "Jon",
                                     "Karin", "Liam", "Maria", "Nils", "Olga", "Paul", "Quinn", "Rosa", "Sven", "Tara"};
inline const char* const kLast[] = {"Smith", "Jones", "Miller", "Garcia", "Schmidt", "Rossi", "Dubois", "Novak",
                                    "Larsen", "Tanaka", "Kowalski", "Silva", "Murphy", "Berg", "Costa", "Young"};
inline const char* const kDomains[] = {"example.org", "example.com", "example.net", "mail.example.org",
                                       "corp.example.com", "lists.example.net", "shop.example.com"};

template <class T, size_t N>
const T& pick(std::mt19937_64& rng, const T (&a)[N])
{
    return a[rng() % N];
}

// ---- Command-line tools ----

// Starts program, writes input to its standard input and waits for it to end; a failure is printed with its
// error output. The caller sets up the process (output file, environment) beforehand.
inline bool feedProcess(QProcess& p, const QString& program, const QStringList& args, const QByteArray& input)
{
    p.start(program, args);
    p.waitForStarted(-1);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitCode() == 0) return true;
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return false;
}

}  // namespace bench
