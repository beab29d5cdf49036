#include "shell/VelloranController.h"

#include "shell/AccessKeys.h"
#include "shell/WindowPlacement.h"

#include "ui_ProgressPanel.h"
#include "ui_createDbFilePanel.h"
#include "ui_origWindow.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"
#include "ui_storeDatePanel.h"
#include "ui_storePanel.h"

#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

VelloranController* sharedController = nullptr;

VelloranController::VelloranController(Platform& platform, const QStringList& args, QObject* parent)
    : QObject(parent), arguments(args), platform_(platform)
{
    homePath = QString::fromLocal8Bit(qgetenv("HOME"));
    prefsPlistPath = homePath + QStringLiteral("/Library/Preferences/org.velloran.Velloran.plist");
    // A missing preferences file means a first start, or one after the file was deleted: no stale values.
    prefs.setPath(prefsPlistPath);
    prefsUnreadable = QFile::exists(prefsPlistPath) && !prefs.load();
    listFont = bodyFont = fontPanelFont = desktopFont();
    buildWindows();
    wireActions();
    sharedController = this;
    // What the platform reports by itself (a mail program that failed) waits for long work to end.
    platform_.laterWhenIdle = [this](std::function<void()> report) { whenIdle(std::move(report)); };
}

bool VelloranController::longWorkGoing() const
{
    // The archive run closes its panel itself: a closed panel is no work, whatever started it.
    return archiveRunGoing() || (progressWork && ProgressPanel->isVisible());
}

namespace {

// Runs then once, when the panel hides or the archive run ends, whichever comes first.
class WhenWorkEnds : public QObject {
public:
    WhenWorkEnds(VelloranController& c, std::function<void()> then) : panel_(c.ProgressPanel), then_(std::move(then))
    {
        panel_->installEventFilter(this);
        connect(&c, &VelloranController::runFinished, this, [this] { run(); });
    }
    ~WhenWorkEnds() override
    {
        if (panel_) panel_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) run();
        return false;
    }

private:
    void run()
    {
        if (!then_) return;
        const std::function<void()> then = std::move(then_);
        then_ = nullptr;
        then();
    }
    QPointer<QWidget> panel_;
    std::function<void()> then_;
};

// The work goes on while the alert waits (an archive run does): once its panel closes, what the alert says no
// longer holds, and it closes too, so that it covers nothing the work's end shows.
void tellBusy(VelloranController& c, const QString& title, const QString& text)
{
    const WhenWorkEnds closing(c, [&c, title] { c.platform().withdrawAlerts(title); });
    c.platform().alert(title, text, AlertStyle::Informational, {QStringLiteral("OK")}, c.storePanel);
}

}  // namespace

bool VelloranController::refuseWhileBusy()
{
    if (archiveRunGoing()) {
        tellBusy(*this, QStringLiteral("Archiving"),
                 QStringLiteral("An archive run is going on. Try again once it has ended, or cancel it on its "
                                "progress panel."));
        return true;
    }
    if (!longWorkGoing()) return false;
    tellBusy(*this, QStringLiteral("Busy"),
             QStringLiteral("Velloran is still busy (%1). Try again once that has ended.").arg(ProgressPanel->windowTitle()));
    return true;
}

int VelloranController::askBeforeWork(const QString& title, const QString& text, const QStringList& buttons,
                                       QWidget* parent, int defaultButton)
{
    const int answer = platform().alert(title, text, AlertStyle::Informational, buttons, parent, defaultButton);
    const int cancel = int(buttons.size()) - 1;
    if (answer == cancel || !refuseWhileBusy()) return answer;
    return cancel;
}

QStringList VelloranController::choosePathsBeforeWork(const OpenPanelOptions& options, QWidget* parent)
{
    QStringList chosen = platform().openPanel(options, parent);
    if (!chosen.isEmpty() && !chosen.first().isEmpty() && refuseWhileBusy()) chosen.clear();
    return chosen;
}

QString VelloranController::choosePathBeforeWork(const SavePanelOptions& options, QWidget* parent)
{
    QString path = platform().savePanel(options, parent);
    if (!path.isEmpty() && refuseWhileBusy()) path.clear();
    return path;
}

void VelloranController::whenIdle(std::function<void()> then)
{
    if (!longWorkGoing()) {
        then();
        return;
    }
    // Looked at again from the event loop: the work's end has no single place, and this costs nothing meanwhile.
    QTimer::singleShot(100, this, [this, then = std::move(then)]() mutable { whenIdle(std::move(then)); });
}

VelloranController::~VelloranController()
{
    if (sharedController == this) sharedController = nullptr;
    platform_.laterWhenIdle = nullptr;
    archiveDb.close();
    // The sheets belong to the results window: they go first, so that none is deleted twice.
    delete ProgressPanel;
    delete createDbFilePanel;
    delete storeDatePanel;
    delete retrievePanel;
    delete storePanel;
    delete settingsPanel;
    delete origWindow;
    delete splashScreen;
}

void VelloranController::buildWindows()
{
    auto* resultsWindow = new QMainWindow;
    storePanel = resultsWindow;
    storeUi = std::make_unique<Ui::storePanel>();
    storeUi->setupUi(resultsWindow);

    settingsPanel = new QDialog;
    settingsUi = std::make_unique<Ui::settingsPanel>();
    settingsUi->setupUi(settingsPanel);
    settingsToolbar = new QToolBar(settingsPanel);
    settingsToolbar->setObjectName(QStringLiteral("settingsToolbar"));
    // Each page button has an access key; the item's text stays plain, as it is also the panel's title.
    const QStringList labels = {QStringLiteral("&General"), QStringLiteral("&Sources"), QStringLiteral("&Viewing"),
                                QStringLiteral("S&chedule"), QStringLiteral("&Tag Rules")};
    for (int i = 0; i < labels.size(); ++i) {
        QAction* a = settingsToolbar->addAction(withoutAccessKey(labels[i]));
        a->setIconText(labels[i]);
        a->setCheckable(true);
        a->setData(i);
    }
    static_cast<QVBoxLayout*>(settingsPanel->layout())->insertWidget(0, settingsToolbar);

    // The progress panel is a sheet on the results window while archiving.
    ProgressPanel = new QDialog(storePanel, Qt::Sheet);
    progressUi = std::make_unique<Ui::ProgressPanel>();
    progressUi->setupUi(ProgressPanel);
    progressUi->parseFileTextField->setTextFormat(Qt::PlainText);  // a subject from mail is never markup

    createDbFilePanel = new QDialog(storePanel, Qt::Sheet);
    createDbUi = std::make_unique<Ui::createDbFilePanel>();
    createDbUi->setupUi(createDbFilePanel);
    createDbFilePanel->setWindowModality(Qt::WindowModal);

    storeDatePanel = new QDialog(storePanel, Qt::Sheet);
    storeDateUi = std::make_unique<Ui::storeDatePanel>();
    storeDateUi->setupUi(storeDatePanel);
    storeDatePanel->setWindowModality(Qt::WindowModal);

    // The search sheet; its criteria controls are read by the results list as well.
    retrievePanel = new QDialog(storePanel, Qt::Sheet);
    retrieveUi = std::make_unique<Ui::retrievePanel>();
    retrieveUi->setupUi(retrievePanel);
    retrievePanel->setWindowModality(Qt::WindowModal);
    keepOnScreen(retrievePanel);  // taller than a small screen: its criteria scroll instead

    origWindow = new QWidget;
    origUi = std::make_unique<Ui::origWindow>();
    origUi->setupUi(origWindow);
    buildSearchWindows();
    buildSettingsPanel();
    buildTagRulesSheet();
    buildSplashScreen();
    buildResultsWindow();
    buildExportWindows();
    buildMaintenanceWindows();
}

void VelloranController::wireActions()
{
    connect(progressUi->parseCancelButton, &QAbstractButton::clicked, this, [this] { cancelProgress(); });
    connect(createDbUi->newDbButton, &QAbstractButton::clicked, this, command(&VelloranController::newDbPath));
    connect(createDbUi->openDbButton, &QAbstractButton::clicked, this, command(&VelloranController::openDbPath));
    connect(settingsUi->newDbPathButton, &QAbstractButton::clicked, this, command(&VelloranController::newDbPath));
    connect(settingsUi->openDbPathButton, &QAbstractButton::clicked, this, command(&VelloranController::openDbPath));
    connect(settingsUi->savePrefsButton, &QAbstractButton::clicked, this, command(&VelloranController::savePrefButton));
    connect(settingsUi->doIndexesButton, &QAbstractButton::clicked, this, command(&VelloranController::doIndexes));
    connect(storeUi->archiveButton, &QAbstractButton::clicked, this, command(&VelloranController::setStoreDate));
    connect(storeDateUi->resetAllButton, &QAbstractButton::clicked, this, command(&VelloranController::resetAll));
    connect(storeDateUi->cancelStoreButton, &QAbstractButton::clicked, this, command(&VelloranController::cancelStore));
    connect(storeDateUi->storeOkButton, &QAbstractButton::clicked, this, command(&VelloranController::parseEmail));
    wireSourceSelection();
    wireStartup();
    wireSearchActions();
    wireSettingsPanel();
    wireTagRulesEditor();
    wireSchedule();
    wireMenus();
    wireFonts();
    wireGettingStarted();
    wireResultsWindow();
    wireExportActions();
    wireMaintenanceActions();
}
