// The getting-started window: the short guide shipped with the program, and whether it shows at start.
#include "shell/SecondaryWindow.h"
#include "shell/VelloranController.h"
#include "shell/WindowKeys.h"
#include "shell/WindowPlacement.h"

#include "ui_splashScreen.h"
#include "ui_storePanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QPdfDocument>
#include <QPdfView>

void VelloranController::buildSplashScreen()
{
    // The guide and the schedule template live in the core library, which the linker would otherwise drop.
    Q_INIT_RESOURCE(resources);
    // A window of its own, not one of the results window's: a sheet on the results window blocks that window
    // only, and the guide still scrolls and closes while one is up. The controller deletes it.
    splashScreen = new QWidget(nullptr, Qt::Window);
    auto ui = std::make_shared<Ui::splashScreen>();
    ui->setupUi(splashScreen);
    splashUi = ui;
    guideDocument = new QPdfDocument(splashScreen);
    splashUi->splashPDFView->setDocument(guideDocument);
    splashUi->splashPDFView->setPageMode(QPdfView::PageMode::MultiPage);
    splashUi->splashPDFView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // Start-up shows it too: it fits the screen and closes by the keys however it is shown.
    keepOnScreen(splashScreen);
    closeWithKeys(splashScreen, splashUi->doneGettingStartedButton);
    returnActsOnDefaultButton(splashScreen, splashUi->doneGettingStartedButton);
}

void VelloranController::wireGettingStarted()
{
    connect(splashUi->doneGettingStartedButton, &QAbstractButton::clicked, this,
            command(&VelloranController::doneGettingStarted));
    connect(storeUi->showSplashScreen, &QAction::triggered, this, command(&VelloranController::showSplashScreen));
}

void VelloranController::doGettingStarted()
{
    QFile guide(QStringLiteral(":/VL2020_kwikStart.pdf"));
    if (guide.open(QIODevice::ReadOnly)) {
        // The document reads from the buffer for as long as it shows the guide; the old one goes with it.
        delete guideDocument->findChild<QBuffer*>();
        auto* buffer = new QBuffer(guideDocument);
        buffer->setData(guide.readAll());
        buffer->open(QIODevice::ReadOnly);
        guideDocument->load(buffer);
    }
    splashScreen->setWindowTitle(QStringLiteral("Getting Started"));
}

void VelloranController::showSplashScreen()
{
    if (splashScreen->isVisible()) return;
    showSecondaryWindow(splashScreen, splashUi->doneGettingStartedButton);
    doGettingStarted();
}

void VelloranController::doneGettingStarted()
{
    splashScreen->hide();
    savePreferences();
}
