#pragma once
// Everything modal or outside the process: alerts, file panels, notifications, programs, the single-instance
// lock and relaunch. The controller holds one; the application uses LinuxPlatform, tests a double.
#include "platform/ProcessRunner.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

enum class AlertStyle { Informational, Warning, Critical };

struct OpenPanelOptions {
    QString title;          // window title ("Open Saved Settings")
    QString message;        // text shown above the browser ("Open Database File")
    QString prompt;         // the accept button's text ("Open")
    QString directory;      // where it starts
    bool chooseFiles = true;
    bool chooseFolders = false;
    bool multiple = false;
};

struct SavePanelOptions {
    QString title;
    QString message;
    QString prompt;         // the accept button's text ("Create")
    QString directory;
    QString proposedName;   // ("mymaildb")
    QString allowedType;    // the one file type the panel offers ("csv"): its filter and default suffix
    QString nameFieldLabel; // the label of the name field ("SQL filename:")
};

class Platform {
public:
    virtual ~Platform() = default;

    // What the platform reports by itself, not in answer to a call (a mail program that failed after it was
    // started), goes through this: the application sets it so that such a report waits for its long work to
    // end. Unset: at once.
    std::function<void(std::function<void()>)> laterWhenIdle;

    // A modal alert; answers the index of the chosen button (0 for the first). Return chooses defaultButton.
    virtual int alert(const QString& title, const QString& text, AlertStyle style,
                      const QStringList& buttons = {QStringLiteral("OK")}, QWidget* parent = nullptr,
                      int defaultButton = 0) = 0;
    // Closes the alerts with this title that wait for their answer, as their last button would: what they say
    // no longer holds. Nothing when none waits.
    virtual void withdrawAlerts(const QString& /*title*/) {}
    // Answers the chosen paths, empty when the user cancelled.
    virtual QStringList openPanel(const OpenPanelOptions& options, QWidget* parent = nullptr) = 0;
    // Answers the chosen path, empty when the user cancelled.
    virtual QString savePanel(const SavePanelOptions& options, QWidget* parent = nullptr) = 0;
    // A desktop notification with the default sound; silently nothing when no notification service runs.
    virtual void notify(const QString& title, const QString& text) = 0;
    virtual ProcessResult runProcess(const QString& program, const QStringList& args,
                                     const QByteArray& input = {}) = 0;
    virtual bool startDetached(const QString& program, const QStringList& args) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    // Takes the per-user single-instance lock at lockPath; false when another live process holds it.
    virtual bool acquireInstanceLock(const QString& lockPath) = 0;
    // Writes a line to the system log.
    virtual void logLine(const QString& line) = 0;

    // -- shell (about, update check) --
    // The standard About panel: the application's name with a legal notice below it. Platforms that show no
    // windows (the benchmarks) have nothing to show.
    virtual void about(const QString& /*title*/, const QString& /*text*/, QWidget* /*parent*/ = nullptr) {}

    // -- results window (message view, attachments) --
    // Opens a file with its default application; false when that could not be started.
    virtual bool openWithDefaultApplication(const QString& path) { return openUrl(QUrl::fromLocalFile(path)); }

    // -- exports (save-panel types, mail composition) --
    // Opens a new message in the user's mail program; returns without waiting for it. A failure to open
    // the mail program is reported to the user here. The sender may be dropped where it cannot be set.
    // A platform without a mail program (a benchmark's) keeps this default, which does nothing.
    virtual void composeMail(const QString& /*to*/, const QString& /*sender*/, const QString& /*subject*/,
                             const QString& /*body*/) {}

    // -- printing --
    // The print panel for printer, modal; false when the user cancels it (a platform without one prints
    // nothing).
    virtual bool printPanel(class QPrinter&, QWidget* /*parent*/ = nullptr) { return false; }
    // Just before each job goes to the printer, with or without a panel. The system's print service queues
    // every job by itself, so a real platform has nothing to do here.
    virtual void printJobStarting(QPrinter&) {}
};
