#pragma once
// The real platform layer on a Linux desktop: Qt dialogs, freedesktop notifications over D-Bus, QProcess.
#include "platform/Platform.h"

#include <QLockFile>
#include <QPointer>
#include <QProcess>

#include <memory>

class LinuxPlatform : public Platform {
public:
    int alert(const QString& title, const QString& text, AlertStyle style, const QStringList& buttons,
              QWidget* parent, int defaultButton) override;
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

    // -- results window (message view, attachments) --

    // -- exports (save-panel types, mail composition) --
    // Starts mailProgram with one argument, a mailto: link (xdg-email takes no sender).
    void composeMail(const QString& to, const QString& sender, const QString& subject, const QString& body) override;
    QString mailProgram = QStringLiteral("xdg-email");
    QPointer<QProcess> lastMailProcess;  // the newest mail program started, while it runs

    // -- printing --
    bool printPanel(QPrinter& printer, QWidget* parent) override;

private:
    std::unique_ptr<QLockFile> lock_;
    QList<QPointer<class QMessageBox>> waitingAlerts_;  // the alerts now waiting, the newest last
};
