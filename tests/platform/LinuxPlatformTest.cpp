// The real platform's alert, answered through the keyboard as a person would.
#include "platform/LinuxPlatform.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Presses key on the alert once it shows; answers the text of its default button then.
struct KeyOnAlert {
    QString defaultText;
    QTimer timer;

    explicit KeyOnAlert(Qt::Key key)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            timer.stop();
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, key);
        });
        timer.start(10);
    }
};

TEST(LinuxPlatformAlert, ReturnChoosesTheDefaultButtonAndEscapeTheCancelButton)
{
    struct Case {
        Qt::Key key;
        int defaultButton;
        QString defaultText;
        int answer;
    };
    const Case cases[] = {
        {Qt::Key_Return, 0, "Delete", 0},
        {Qt::Key_Return, 1, "Cancel", 1},
        {Qt::Key_Escape, 0, "Delete", 1},
    };
    for (const Case& k : cases) {
        LinuxPlatform platform;
        KeyOnAlert press(k.key);
        const int answer = platform.alert("Delete", "Do you want to delete 2 emails?", AlertStyle::Informational,
                                          {"Delete", "Cancel"}, nullptr, k.defaultButton);
        EXPECT_EQ(press.defaultText, k.defaultText) << k.defaultButton;
        EXPECT_EQ(answer, k.answer) << k.defaultButton;
    }
}

}  // namespace
