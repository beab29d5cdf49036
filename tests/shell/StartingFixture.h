#pragma once
// A controller made as the program makes it at start, in the test's own home; its working folder, which
// lies outside that home, is removed afterwards.
#include "PlatformDouble.h"
#include "TestHome.h"
#include "shell/VelloranController.h"

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

class StartingFixture : public ::testing::Test {
protected:
    ~StartingFixture() override
    {
        // Leave nothing behind in the system's temp folder.
        if (controller && controller->tempFolder.startsWith(QDir::tempPath() + "/velloran_"))
            QDir(controller->tempFolder).removeRecursively();
    }

    VelloranController& make(const QStringList& args = {"/usr/bin/velloran"})
    {
        controller = std::make_unique<VelloranController>(platform, args);
        controller->instanceLockWaitMs = 0;
        return *controller;
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
};
