#pragma once
// Everything modal or outside the process: alerts, file panels, notifications, programs, the single-instance
// lock and relaunch. The controller holds one; the application uses LinuxPlatform, tests a double.
#include "platform/ProcessRunner.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

enum class AlertStyle { Informational, Warning, Critical };

struct OpenPanelOptions {
    QString title;          // window title ("Open Saved Settings")
    QString message;        // text shown above the browser ("Open Database File")
    QString prompt;         // the accept button's text ("Open:")
    QString directory;      // where it starts
    bool chooseFiles = true;
    bool chooseFolders = false;
    bool multiple = false;
};

struct SavePanelOptions {
    QString title;
    QString message;
    QString prompt;         // the accept button's text ("Create:")
    QString directory;
    QString proposedName;   // ("mymaildb")
};

class Platform {
public:
    virtual ~Platform() = default;

    // A modal alert; answers the index of the chosen button (0 for the first).
    virtual int alert(const QString& title, const QString& text, AlertStyle style,
                      const QStringList& buttons = {QStringLiteral("OK")}, QWidget* parent = nullptr) = 0;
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

    // -- results window (message view, attachments) --

    // -- exports (save-panel types, mail composition) --

    // -- printing --
    // The print panel for printer, modal; false when the user cancels it (a platform without one prints
    // nothing).
    virtual bool printPanel(class QPrinter&, QWidget* /*parent*/ = nullptr) { return false; }
    // Just before each job goes to the printer, with or without a panel. The system's print service queues
    // every job by itself, so a real platform has nothing to do here.
    virtual void printJobStarting(QPrinter&) {}
};
