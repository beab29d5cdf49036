#include "platform/LinuxPlatform.h"

#include "export/MailtoUri.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpacerItem>

#include <cstdio>

namespace {

// A box sized by its text alone can be narrower than its title: the window manager then cuts the title. The
// title bar also holds the window's icon and buttons, and is often drawn in bold.
void makeRoomForTitle(QMessageBox& box, const QString& title)
{
    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int width = metrics.horizontalAdvance(title) + 8 * metrics.height();
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// A panel without a folder of its own starts in the home folder: the folder the program was started from may
// be a source checkout, where a new archive would lie among the sources.
QString startFolder(const QString& directory) { return directory.isEmpty() ? QDir::homePath() : directory; }

}  // namespace

int LinuxPlatform::alert(const QString& title, const QString& text, AlertStyle style, const QStringList& buttons,
                         QWidget* parent, int defaultButton)
{
    QMessageBox box(parent);
    box.setIcon(style == AlertStyle::Critical  ? QMessageBox::Critical
                : style == AlertStyle::Warning ? QMessageBox::Warning
                                               : QMessageBox::Information);
    // The title is the window's; the box says the text. An alert without a text is its title alone.
    box.setWindowTitle(title);
    // Alerts name attachments, files and mail values: markup in them is text, never a page whose images Qt loads.
    box.setTextFormat(Qt::PlainText);
    box.setText(text.isEmpty() ? title : text);
    makeRoomForTitle(box, title);
    QList<QAbstractButton*> made;
    const QStringList names = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    for (int i = 0; i < names.size(); ++i)
        made.append(box.addButton(names[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(static_cast<QPushButton*>(made.value(defaultButton, made.first())));
    waitingAlerts_.append(&box);
    box.exec();
    waitingAlerts_.removeAll(&box);
    int chosen = int(made.indexOf(box.clickedButton()));
    return chosen < 0 ? int(names.size()) - 1 : chosen;
}

void LinuxPlatform::withdrawAlerts(const QString& title)
{
    // Closed without a button: alert() answers the last one.
    for (const QPointer<QMessageBox>& box : std::as_const(waitingAlerts_))
        if (box && box->windowTitle() == title) box->reject();
}

QStringList LinuxPlatform::openPanel(const OpenPanelOptions& o, QWidget* parent)
{
    QFileDialog dialog(parent, o.title.isEmpty() ? o.message : o.title, startFolder(o.directory));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (o.chooseFolders && !o.chooseFiles) dialog.setFileMode(QFileDialog::Directory);
    else if (o.multiple) dialog.setFileMode(QFileDialog::ExistingFiles);
    else dialog.setFileMode(QFileDialog::ExistingFile);
    if (o.chooseFolders && o.chooseFiles) dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!o.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, o.prompt);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString LinuxPlatform::savePanel(const SavePanelOptions& o, QWidget* parent)
{
    QFileDialog dialog(parent, o.title.isEmpty() ? o.message : o.title, startFolder(o.directory));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!o.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, o.prompt);
    if (!o.proposedName.isEmpty()) dialog.selectFile(o.proposedName);
    if (!o.allowedType.isEmpty()) {
        dialog.setNameFilter(QStringLiteral("*.%1").arg(o.allowedType));
        dialog.setDefaultSuffix(o.allowedType);
    }
    if (!o.nameFieldLabel.isEmpty()) dialog.setLabelText(QFileDialog::FileName, o.nameFieldLabel);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

void LinuxPlatform::notify(const QString& title, const QString& text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        return;  // no notification daemon: nothing to show, and nothing worth reporting
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    m << QStringLiteral("Velloran") << uint(0) << QString() << title << text << QStringList() << hints << int(-1);
    // Delivered before the caller goes on: a scheduled run ends its process right after its notification, which
    // a call still queued would not outlive. A service that does not answer holds nobody for long.
    bus.call(m, QDBus::Block, 2000);
}

ProcessResult LinuxPlatform::runProcess(const QString& program, const QStringList& args, const QByteArray& input)
{
    return ProcessRunner::run(program, args, input);
}

bool LinuxPlatform::startDetached(const QString& program, const QStringList& args)
{
    return QProcess::startDetached(program, args);
}

bool LinuxPlatform::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool LinuxPlatform::acquireInstanceLock(const QString& lockPath)
{
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    lock_ = std::make_unique<QLockFile>(lockPath);
    lock_->setStaleLockTime(0);  // a lock left by a dead process is taken over, a live one never
    if (lock_->tryLock(0)) return true;
    lock_.reset();
    return false;
}

void LinuxPlatform::logLine(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// -- shell (about, update check) --

void LinuxPlatform::about(const QString& title, const QString& text, QWidget* parent)
{
    QMessageBox::about(parent, title, text);
}

// -- results window (message view, attachments) --

// -- exports (save-panel types, mail composition) --
void LinuxPlatform::composeMail(const QString& to, const QString&, const QString& subject, const QString& body)
{
    // The link is the program's one argument: no shell and no option of xdg-email touches the text.
    auto* process = new QProcess;
    lastMailProcess = process;
    auto report = [this](const QString& output) {
        auto show = [this, output] {
            alert(QStringLiteral("Mail Failed"), QStringLiteral("The mail program could not be opened: %1").arg(output),
                  AlertStyle::Critical, {QStringLiteral("OK")}, nullptr, 0);
        };
        if (laterWhenIdle) laterWhenIdle(show);
        else show();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        report(process->errorString());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        if (code != 0 || status != QProcess::NormalExit) {
            QString output = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
            if (output.isEmpty()) output = process->errorString();
            report(output);
        }
        process->deleteLater();
    });
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(mailProgram, {QString::fromLatin1(mailtoUri(to, subject, body))});
}

// -- printing --

#include <QPrintDialog>
#include <QPrinter>

bool LinuxPlatform::printPanel(QPrinter& printer, QWidget* parent)
{
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}
