#pragma once
// The platform of an unattended run: nobody is there to answer a window, so an alert is handed to `tell` and
// answered with its default button, and a panel is answered as cancelled. Everything else goes to the platform
// it wraps, which the caller keeps alive for as long as this lives.
#include "platform/Platform.h"

#include <functional>

class UnattendedPlatform : public Platform {
public:
    using Tell = std::function<void(const QString& title, const QString& text)>;
    UnattendedPlatform(Platform& inner, Tell tell) : inner_(inner), tell_(std::move(tell)) {}

    int alert(const QString& title, const QString& text, AlertStyle style, const QStringList& buttons,
              QWidget* parent, int defaultButton) override;
    QStringList openPanel(const OpenPanelOptions&, QWidget*) override { return {}; }
    QString savePanel(const SavePanelOptions&, QWidget*) override { return {}; }
    bool printPanel(QPrinter&, QWidget*) override { return false; }
    void about(const QString&, const QString&, QWidget*) override {}

    void notify(const QString& title, const QString& text) override { inner_.notify(title, text); }
    ProcessResult runProcess(const QString& program, const QStringList& args, const QByteArray& input) override
    {
        return inner_.runProcess(program, args, input);
    }
    bool startDetached(const QString& program, const QStringList& args) override
    {
        return inner_.startDetached(program, args);
    }
    bool openUrl(const QUrl& url) override { return inner_.openUrl(url); }
    bool acquireInstanceLock(const QString& lockPath) override { return inner_.acquireInstanceLock(lockPath); }
    void logLine(const QString& line) override { inner_.logLine(line); }
    bool openWithDefaultApplication(const QString& path) override { return inner_.openWithDefaultApplication(path); }
    void composeMail(const QString& to, const QString& sender, const QString& subject, const QString& body) override
    {
        inner_.composeMail(to, sender, subject, body);
    }
    void printJobStarting(QPrinter& printer) override { inner_.printJobStarting(printer); }

private:
    Platform& inner_;
    Tell tell_;
};
