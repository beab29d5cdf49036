// The windows beside the results window (raw source, archive log, statistics, tag panel, getting started):
// they open inside the screen's available area and close with Escape and Ctrl+W; the results list lets Tab
// move on.
#include "shell/WindowPlacement.h"
#include "HangGuard.h"

#include "../browse/ResultsFixture.h"
#include "ui_splashScreen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTest>
#include <QLayout>
#include <QDebug>

#include <functional>

namespace {

class SecondaryWindows : public ResultsFixture {
protected:
    void SetUp() override
    {
        ResultsFixture::SetUp();
        const int id = addEmail(QStringLiteral("2024-01-03 10:15:00"), QStringLiteral("a@example.com"),
                                QStringLiteral("Hello"));
        addRaw(id, QByteArrayLiteral("From: a@example.com\nSubject: Hello\n\nbody\n"));
        fill();
        selectRow(0);
    }

    struct Window {
        const char* what;
        std::function<QWidget*()> window;
        std::function<void()> open;
    };
    std::vector<Window> windows()
    {
        return {
            {"raw source", [this] { return c().origWindow; }, [this] { c().viewOrig(); }},
            {"archive log", [this] { return c().origWindow; }, [this] { c().viewLogFile(); }},
            {"statistics", [this] { return c().statsWindow; },
             [this] {
                 c().statisticsReport();
                 c().doStatsReport();
             }},
            {"tag panel", [this] { return c().tagPanel; }, [this] { c().tagEmail(); }},
            {"getting started", [this] { return c().splashScreen; }, [this] { c().showSplashScreen(); }},
        };
    }

    void openActive(const Window& w)
    {
        w.open();
        QWidget* window = w.window();
        ASSERT_TRUE(window->isVisible()) << w.what;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, kHangGuardMs)) << w.what;
    }
};

}  // namespace

TEST_F(SecondaryWindows, OpenInsideTheAvailableAreaHoweverLargeTheyWere)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Window& w : windows()) {
        SCOPED_TRACE(w.what);
        QWidget* window = w.window();
        window->hide();
        // As if kept from a larger screen, and placed below its bottom edge.
        window->setGeometry(area.right() - 100, area.bottom() - 50, area.width() * 2, area.height() * 2);
        w.open();
        ASSERT_TRUE(window->isVisible());
        EXPECT_TRUE(area.contains(window->frameGeometry())) << window->frameGeometry().x() << ","
                                                             << window->frameGeometry().y() << " "
                                                             << window->frameGeometry().width() << "x"
                                                             << window->frameGeometry().height();
        window->hide();
    }
}

TEST_F(SecondaryWindows, AMinimumLargerThanTheAreaGivesWay)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Window& w : windows()) {
        SCOPED_TRACE(w.what);
        QWidget* window = w.window();
        window->hide();
        const QSize minimumBefore = window->minimumSize();
        window->setMinimumSize(area.width() + 200, area.height() + 100);
        w.open();
        ASSERT_TRUE(window->isVisible());
        EXPECT_TRUE(area.contains(window->frameGeometry()));
        EXPECT_LE(window->minimumHeight(), area.height());
        window->hide();
        window->setMinimumSize(minimumBefore);
    }
}

// The search sheet's controls are taller than a small screen (1024 x 600, less a title bar): its criteria
// scroll, while its buttons stay in sight below them; and it opens inside the screen wherever it was.
TEST_F(SecondaryWindows, SearchSheetFitsASmallScreenWithItsButtonsInSight)
{
    const QSize smallScreen(1024, 600 - 25);
    QWidget* sheet = c().retrievePanel;
    EXPECT_LE(sheet->minimumSizeHint().height(), smallScreen.height());
    EXPECT_LE(sheet->minimumSizeHint().width(), smallScreen.width());
    const auto scrolls = [sheet](QWidget* w) {
        for (QWidget* p = w->parentWidget(); p && p != sheet; p = p->parentWidget())
            if (qobject_cast<QScrollArea*>(p)) return true;
        return false;
    };
    Ui::retrievePanel& ui = *c().retrieveUi;
    for (QWidget* w : std::initializer_list<QWidget*>{ui.searchTextField8, ui.searchPriorityButton})
        EXPECT_TRUE(scrolls(w)) << w->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{ui.retrieveEmailsButton, ui.cancelRetrieveButton})
        EXPECT_FALSE(scrolls(w)) << w->objectName().toStdString();

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    sheet->setGeometry(area.right() - 100, area.bottom() - 50, 760, area.height() * 2);
    c().storePanel->show();
    c().retrieveFromDB();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kHangGuardMs));
    EXPECT_TRUE(area.contains(sheet->frameGeometry()));
    c().cancelRetrieve();
    c().storePanel->hide();
}

TEST_F(SecondaryWindows, KeepTheirPlaceWhenShownAgain)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget* window = c().statsWindow;
    c().statisticsReport();
    c().doStatsReport();
    const QRect chosen(area.left() + 20, area.top() + 30, 300, 200);
    window->setGeometry(chosen);  // where the user put it
    window->hide();
    c().doStatsReport();
    EXPECT_EQ(window->geometry(), chosen);
}

TEST_F(SecondaryWindows, EscapeAndCtrlWCloseThemAsTheirButtonWould)
{
    for (const QKeyCombination& key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL, Qt::Key_W)}) {
        for (const Window& w : windows()) {
            SCOPED_TRACE(std::string(w.what) + (key.key() == Qt::Key_Escape ? " Escape" : " Ctrl+W"));
            openActive(w);
            QWidget* window = w.window();
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
            EXPECT_FALSE(window->isVisible());
        }
    }
    // The guide's keys are its Done button: the check box is stored as Done stores it.
    const QString prefsPath = home.file("Library/Preferences/org.velloran.Velloran.plist");
    c().showSplashScreen();
    c().splashUi->showOnStartupCheck->setChecked(false);
    c().splashScreen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c().splashScreen, kHangGuardMs));
    QFile::remove(prefsPath);
    QTest::keyClick(c().splashScreen, Qt::Key_Escape);
    EXPECT_FALSE(c().splashScreen->isVisible());
    EXPECT_TRUE(QFile::exists(prefsPath));
    // Return acts on Done, the button drawn as the default, wherever the keyboard is in the guide.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        c().showSplashScreen();
        c().splashScreen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c().splashScreen, kHangGuardMs));
        c().splashUi->showOnStartupCheck->setFocus();
        QFile::remove(prefsPath);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_FALSE(c().splashScreen->isVisible()) << key;
        EXPECT_TRUE(QFile::exists(prefsPath)) << key;
    }
}

TEST_F(SecondaryWindows, TabLeavesTheResultsListAndTheArrowsStillMoveInIt)
{
    addEmail(QStringLiteral("2024-01-04 10:15:00"));
    fill();
    c().storePanel->show();
    c().storePanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c().storePanel, kHangGuardMs));
    EXPECT_FALSE(table()->tabKeyNavigation());
    table()->setFocus();
    table()->setCurrentIndex(table()->model()->index(0, 0));
    QTest::keyClick(table(), Qt::Key_Down);
    EXPECT_EQ(table()->currentIndex().row(), 1);
    QTest::keyClick(table(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table());
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), table());
    c().storePanel->hide();
}

TEST_F(SecondaryWindows, ListColumnsShowTheirTitlesAndTheLastTakesTheFreeWidth)
{
    QHeaderView* header = table()->horizontalHeader();
    for (int i = 0; i < header->count(); ++i)
        EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << i;  // no title is cut
    c().storePanel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c().storePanel, kHangGuardMs));
    // Columns narrowed by the user leave free width: the last column takes it, nothing stays blank.
    for (int i = 0; i + 1 < header->count(); ++i) header->resizeSection(i, 60);
    int used = 0;
    for (int i = 0; i < header->count(); ++i) used += header->sectionSize(i);
    EXPECT_EQ(used, table()->viewport()->width());
    c().storePanel->hide();
}

TEST(WindowPlacement, FrameMovesTheLeastAmountIntoTheArea)
{
    const QRect area(0, 30, 1280, 770);
    struct Case {
        QRect frame, want;
    };
    const Case cases[] = {
        {QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},   // inside: unchanged
        {QRect(1100, 600, 400, 300), QRect(880, 500, 400, 300)},  // past the right and bottom edges
        {QRect(-50, 0, 400, 300), QRect(0, 30, 400, 300)},        // above and left of the area
        {QRect(200, 100, 1920, 1080), QRect(0, 30, 1280, 770)},   // larger than the area
        {QRect(460, 40, 1920, 300), QRect(0, 40, 1280, 300)},
    };
    for (const Case& k : cases) EXPECT_EQ(frameInside(k.frame, area), k.want) << k.frame.x() << "," << k.frame.y();
}

// The frame is as wide as the window manager draws it (here as openbox does: 1 at the sides, a 20 high title bar
// and a 5 high bottom edge); the window inside it is what moves and shrinks.
TEST(WindowPlacement, WindowAndTheFrameDrawnAroundItFitTheArea)
{
    const QMargins frame(1, 20, 1, 5);
    const QRect small(0, 0, 1024, 600), large(0, 0, 1280, 800);
    struct Case {
        QRect geometry, area, want;
    };
    const Case cases[] = {
        {QRect(100, 100, 400, 300), large, QRect(100, 100, 400, 300)},  // inside with its frame: unchanged
        {QRect(320, 16, 640, 720), large, QRect(320, 20, 640, 720)},    // its title bar would be cut
        {QRect(12, 0, 1000, 700), small, QRect(12, 20, 1000, 575)},     // taller than the screen
        {QRect(131, 20, 760, 640), small, QRect(131, 20, 760, 575)},
        {QRect(900, 500, 400, 300), small, QRect(623, 295, 400, 300)},  // past the right and bottom edges
        {QRect(-40, 10, 2000, 300), small, QRect(1, 20, 1022, 300)},    // wider than the screen
    };
    for (const Case& k : cases)
        EXPECT_EQ(geometryInside(k.geometry, frame, k.area), k.want) << k.geometry.x() << "," << k.geometry.y();
    // With no window manager there is no frame.
    EXPECT_EQ(geometryInside(QRect(12, 0, 1000, 700), QMargins(), small), QRect(12, 0, 1000, 600));
}
