#pragma once
// A controller on a real, newly made archive file in the test's own home, answered by the platform double.
#include "shell/VelloranController.h"

#include "HangGuard.h"
#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

class ArchiveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
        c().settingsUi->dbPath->setText(home.file("archive.db"));
        c().tempFolder = home.file("tmp");
        QDir().mkpath(c().tempFolder);
        c().openDatabase();
        ASSERT_TRUE(c().archiveDb.isOpen());
    }
    VelloranController& c() { return *controller; }

    // The archive run over an mbox file, as the user starts it; the run's own alerts are forgotten.
    void runArchive(const QString& fileName, const QByteArray& mbox)
    {
        const QString path = home.write(fileName, mbox);
        platform.openAnswers.enqueue({path});
        c().openMbox();
        QSignalSpy finished(&c(), &VelloranController::runFinished);
        c().parseEmail();
        ASSERT_TRUE(finished.wait(kHangGuardMs));
        platform.alerts.clear();
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
};
