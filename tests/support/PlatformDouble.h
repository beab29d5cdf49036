#pragma once
// A platform that answers alerts and panels from queued answers and records every request.
#include "platform/Platform.h"

#include <QList>

#include <functional>
#include <QQueue>
#include <QStringList>

struct RecordedAlert {
    QString title;
    QString text;
    AlertStyle style;
    QStringList buttons;
    int defaultButton = 0;  // the button Return chooses
};

struct RecordedProcess {
    QString program;
    QStringList args;
    QByteArray input;
};

class PlatformDouble : public Platform {
    QStringList waitingAlerts_;

public:
    int alert(const QString& title, const QString& text, AlertStyle style, const QStringList& buttons,
              QWidget* parent, int defaultButton) override;
    // Records the title when an alert of that title waits (runs whileAsking).
    void withdrawAlerts(const QString& title) override;
    QStringList openPanel(const OpenPanelOptions& options, QWidget* parent) override;
    QString savePanel(const SavePanelOptions& options, QWidget* parent) override;
    void notify(const QString& title, const QString& text) override;
    ProcessResult runProcess(const QString& program, const QStringList& args, const QByteArray& input) override;
    bool startDetached(const QString& program, const QStringList& args) override;
    bool openUrl(const QUrl& url) override;
    bool acquireInstanceLock(const QString& lockPath) override;
    void logLine(const QString& line) override;

    // -- shell (about, update check) --
    void about(const QString& title, const QString& text, QWidget* parent) override;
    QList<QPair<QString, QString>> abouts;  // title and text of each About panel

    // -- results window (message view, attachments) --
    bool openWithDefaultApplication(const QString& path) override;
    QStringList launchedFiles;   // what was opened with its default application
    bool launchSucceeds = true;

    // -- exports (save-panel types, mail composition) --
    struct ComposedMail {
        QString to, sender, subject, body;
    };
    void composeMail(const QString& to, const QString& sender, const QString& subject, const QString& body) override;
    QList<ComposedMail> composedMails;

    // -- printing --
    // Panels answer from printAnswers (accept when empty); every job is written as a PDF into printFolder
    // (job1.pdf, job2.pdf ...), listed in printJobs. With printToFile set, an accepted panel chooses that PDF
    // file, as the print dialog's "Print to File" does, and the jobs after it write there.
    bool printPanel(QPrinter& printer, QWidget* parent) override;
    void printJobStarting(QPrinter& printer) override;
    QString printToFile;
    QQueue<bool> printAnswers;
    int printPanels = 0;
    QString printFolder;
    QStringList printJobs;

    // Runs while an alert waits for its answer, as what reaches the program meanwhile (a press from an
    // assistive tool on a window behind it). Recorded before it runs.
    std::function<void(const RecordedAlert&)> whileAsking;

    // Answers, taken in order; when a queue is empty: button 0, a cancelled panel, a process that failed.
    QQueue<int> alertAnswers;
    QQueue<QStringList> openAnswers;
    QQueue<QString> saveAnswers;
    QQueue<ProcessResult> processAnswers;
    bool lockAvailable = true;

    // What was asked.
    QList<RecordedAlert> alerts;
    QStringList withdrawnAlerts;  // the titles of waiting alerts the program closed itself, in order
    QList<OpenPanelOptions> openPanels;
    QList<SavePanelOptions> savePanels;
    QList<QPair<QString, QString>> notifications;
    QList<RecordedProcess> processes;
    QList<RecordedProcess> detached;
    QList<QUrl> openedUrls;
    QStringList lockPaths;
    QStringList logLines;

    QStringList alertTitles() const;
};
