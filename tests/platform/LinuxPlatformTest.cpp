// The real platform's alert, answered through the keyboard as a person would, and where its file panels start.
#include "platform/LinuxPlatform.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Acts once on the modal window of that kind as soon as it shows (the platform's panels run their own loop).
template <class Window>
class WhenShown {
public:
    explicit WhenShown(std::function<void(Window*)> act)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, act] {
            auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (!window || !window->isVisible()) return;
            timer_.stop();
            act(window);
        });
        timer_.start(10);
    }

private:
    QTimer timer_;
};

// Presses key on the alert once it shows; answers the text of its default button then.
struct KeyOnAlert {
    QString defaultText;
    WhenShown<QMessageBox> shown;

    explicit KeyOnAlert(Qt::Key key)
        : shown([this, key](QMessageBox* box) {
              defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
              QTest::keyClick(box, key);
          })
    {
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

// What an alert shows, noted once it is on screen; then Return closes it.
struct ShownAlert {
    QString windowTitle;
    QString text;
    QString informativeText;
    int width = 0;
    QFont font;
    WhenShown<QMessageBox> shown{[this](QMessageBox* box) {
        windowTitle = box->windowTitle();
        text = box->text();
        informativeText = box->informativeText();
        width = box->width();
        font = box->font();
        QTest::keyClick(box, Qt::Key_Return);
    }};
};

TEST(LinuxPlatformAlert, TheTitleBarHasRoomForTheWholeTitleAndTheBoxShowsTheTextOnce)
{
    struct Case {
        QString title;
        QString text;
        QString shown;  // what the box itself says
    };
    const Case cases[] = {
        {"Done Exporting", "2 emails exported.", "2 emails exported."},
        {"Delete this email from the database?", "Sure?", "Sure?"},
        {"Open Failed", "/tmp/a/notes.txt is not a Velloran archive.", "/tmp/a/notes.txt is not a Velloran archive."},
        // A title without a text is the whole message: the box says it.
        {"Make sure you have granted access.", "", "Make sure you have granted access."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title.toStdString());
        LinuxPlatform platform;
        ShownAlert shown;
        static_cast<Platform&>(platform).alert(k.title, k.text, AlertStyle::Informational);
        EXPECT_EQ(shown.windowTitle, k.title);
        EXPECT_EQ(shown.text, k.shown);
        EXPECT_EQ(shown.informativeText, QString());
        // Title bars are drawn in bold more often than not, beside the window's icon and its buttons.
        QFont bold = shown.font;
        bold.setBold(true);
        EXPECT_GE(shown.width, QFontMetrics(bold).horizontalAdvance(k.title) + 100) << shown.width;
    }
}

// Where a file panel starts, noted once it is on screen; then it is cancelled.
struct ShownFilePanel {
    QString folder;
    WhenShown<QFileDialog> shown{[this](QFileDialog* dialog) {
        folder = dialog->directory().absolutePath();
        dialog->reject();
    }};
};

// A panel without a folder of its own starts in the home folder, never in the folder the program was started
// from (a source checkout, where a new archive would be written among the sources).
TEST(LinuxPlatformFilePanels, PanelsWithoutAFolderStartInTheHomeFolder)
{
    TestHome home;
    const QString started = home.file("checkout");
    const QString own = home.file("exports");
    QDir().mkpath(started);
    QDir().mkpath(own);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(started));
    struct Case {
        const char* what;
        QString directory;
        QString want;
    };
    const Case cases[] = {{"no folder", QString(), home.path()}, {"its own folder", own, own}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LinuxPlatform platform;
        {
            ShownFilePanel shown;
            SavePanelOptions save;
            save.message = QStringLiteral("Create New Database File");
            save.proposedName = QStringLiteral("mymaildb");
            save.directory = k.directory;
            EXPECT_EQ(platform.savePanel(save, nullptr), QString());
            EXPECT_EQ(shown.folder.toStdString(), k.want.toStdString());
        }
        {
            ShownFilePanel shown;
            OpenPanelOptions open;
            open.message = QStringLiteral("Open Database File");
            open.directory = k.directory;
            EXPECT_EQ(platform.openPanel(open, nullptr), QStringList());
            EXPECT_EQ(shown.folder.toStdString(), k.want.toStdString());
        }
    }
    QDir::setCurrent(before);
}

}  // namespace
