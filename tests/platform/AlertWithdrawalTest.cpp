// An alert that waits for its answer can be closed by the program when what it says no longer holds: only the
// alerts of that title close, answering their last button.
#include "platform/LinuxPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

TEST(AlertWithdrawal, OnlyTheWaitingAlertsOfThatTitleCloseAndAnswerTheirLastButton)
{
    LinuxPlatform onLinux;
    Platform& platform = onLinux;
    bool otherTitleLeftItOpen = false;
    int innerAnswer = -1;
    // Inside the waiting alert, as the program goes on: another title first, then an alert of the same title
    // over it, then the title itself.
    QTimer::singleShot(0, [&] {
        platform.withdrawAlerts(QStringLiteral("Other"));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        otherTitleLeftItOpen = box && box->isVisible() && box->windowTitle() == "Archiving";
        QTimer::singleShot(0, [&] { platform.withdrawAlerts(QStringLiteral("Archiving")); });
        innerAnswer = platform.alert(QStringLiteral("Archiving"), QStringLiteral("again"), AlertStyle::Informational,
                                     {QStringLiteral("OK")});
    });
    const int answer = platform.alert(QStringLiteral("Archiving"), QStringLiteral("An archive run is going on."),
                                      AlertStyle::Informational, {QStringLiteral("OK"), QStringLiteral("Later")});
    EXPECT_TRUE(otherTitleLeftItOpen);
    EXPECT_EQ(innerAnswer, 0);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// An alert that names a mail value shows its markup as text.
TEST(AlertText, MarkupInAnAlertIsShownAsText)
{
    LinuxPlatform onLinux;
    Platform& platform = onLinux;
    const QString text = QStringLiteral("Couldn't open <img src=\"probe.png\"><b>x</b>.pdf");
    Qt::TextFormat format = Qt::RichText;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            format = box->textFormat();
            shown = box->text();
            box->reject();
        }
    });
    platform.alert(QStringLiteral("Error"), text, AlertStyle::Warning, {QStringLiteral("OK")});
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, text);
}
