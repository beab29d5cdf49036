// The windows beside the results window (raw source, archive log, statistics, tag panel, getting started):
// they open inside the screen's available area and close with Escape and Ctrl+W; the results list lets Tab
// move on.
#include "shell/WindowPlacement.h"
#include "HangGuard.h"

#include "../browse/ResultsFixture.h"
#include "browse/SearchWindows.h"
#include "ui_origWindow.h"
#include "ui_splashScreen.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QDateTime>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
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

// A window opened by its command takes the keyboard, also when it was already open behind the results window:
// Return and Tab then act in it, not on the window it came from.
TEST_F(SecondaryWindows, OpenedByTheirCommandTheyAreActiveWithTheKeyboardInThem)
{
    QWidget* main = c().storePanel;
    const auto menuCommand = [this](const char* name) {
        return [this, name] { c().storePanel->findChild<QAction*>(QString::fromLatin1(name))->trigger(); };
    };
    std::vector<Window> opened = {
        {"statistics report", [this] { return static_cast<QWidget*>(c().statsPanel); },
         menuCommand("statisticsReport")},
        {"saved searches", [this] { return static_cast<QWidget*>(c().savedSearchesPanel); },
         menuCommand("showSavedSearches")},
    };
    for (const Window& w : windows())
        if (std::string(w.what) != "getting started") opened.push_back(w);  // shown again, the guide stays as it is
    main->show();
    for (const Window& w : opened) {
        for (const char* time : {"first", "again, from behind the results window"}) {
            SCOPED_TRACE(std::string(w.what) + " opened " + time);
            main->activateWindow();
            ASSERT_TRUE(QTest::qWaitFor([main] { return QApplication::activeWindow() == main; }, kHangGuardMs));
            w.open();
            QWidget* window = w.window();
            ASSERT_TRUE(window->isVisible());
            // A dialog counts as active while the window it belongs to is: the application's active window tells.
            EXPECT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, kHangGuardMs));
            QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus && window->isAncestorOf(focus)) << (focus ? focus->objectName().toStdString() : "none");
        }
        w.window()->hide();
    }
    main->hide();
}

// The saved searches take the keyboard on the name to save the search under: no saved search is chosen by it,
// and the query the panel was opened with stays.
TEST_F(SecondaryWindows, SavedSearchesTakeTheKeyboardOnTheName)
{
    c().savedSearches = {QVariantMap{{"searchName", "Old"}, {"savedSearch", "SELECT 1"}}};
    c().storePanel->show();
    c().savedSearchesFromSheet();
    const QString built = c().searchUi->saved.savedSearchTextField->toPlainText();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == c().savedSearchesPanel; }, kHangGuardMs));
    EXPECT_EQ(QApplication::focusWidget(), c().searchUi->saved.searchNameTextField);
    EXPECT_FALSE(c().searchUi->saved.savedSearchesTableView->selectionModel()->hasSelection());
    EXPECT_EQ(c().searchUi->saved.savedSearchTextField->toPlainText(), built);
    c().savedSearchesPanel->hide();
    c().storePanel->hide();
}

// The logs and the raw source share one window: an assistive tool names its text by what it shows, whichever
// showed before.
TEST_F(SecondaryWindows, TheirSharedTextIsNamedByWhatItShows)
{
    const int second = addEmail(QStringLiteral("2024-01-04 10:15:00"), QStringLiteral("b@example.com"));
    addRaw(second, QByteArrayLiteral("From: b@example.com\nSubject: Second\n\nbody\n"));
    fill();
    selectRow(0);
    QPlainTextEdit* text = c().origUi->origTextView;
    const auto name = [text] { return QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name); };
    struct Step {
        const char* what;
        std::function<void()> open;
        QString want;  // the name, or empty: a name that says it is the raw source
    };
    const Step steps[] = {
        {"raw source", [this] { c().viewOrig(); }, {}},
        {"archive log", [this] { c().viewLogFile(); }, "Archive Log"},
        {"duplicates log", [this] { c().viewDuplicateLog(); }, "Duplicates Log"},
        {"raw source after the logs", [this] { c().viewOrig(); }, {}},
        {"archive log again", [this] { c().viewLogFile(); }, "Archive Log"},
        {"raw source of another message while the log shows", [this] { selectRow(1); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.open();
        ASSERT_TRUE(c().origWindow->isVisible());
        if (step.want.isEmpty()) EXPECT_TRUE(name().contains("raw source", Qt::CaseInsensitive)) << name().toStdString();
        else EXPECT_EQ(name(), step.want);
        EXPECT_EQ(name(), c().origWindow->windowTitle());
    }
    c().origWindow->hide();
}

// The guide shows its text as written, and what it says Browse lists is what Browse lists on a new archive.
TEST_F(SecondaryWindows, TheGuideSaysWhatBrowseLists)
{
    const auto words = [](QString text) {
        text.remove(QRegularExpression(QStringLiteral("^#+ "), QRegularExpression::MultilineOption));
        return text.simplified();
    };
    QFile source(QStringLiteral(VELLORAN_FIXTURES "/../../resources/guide/kwikStart.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString written = words(QString::fromUtf8(source.readAll()));
    c().showSplashScreen();
    QString shown;
    for (int page = 0; page < c().guideDocument->pageCount(); ++page)
        shown += c().guideDocument->getAllText(page).text() + QLatin1Char(' ');
    EXPECT_EQ(words(shown), written);

    // The settings a new archive starts with, and one message more than Browse lists.
    c().resetPrefs();
    ASSERT_EQ(c().archiveDb.exec(QStringLiteral("DELETE FROM email")), SQLITE_OK);
    ASSERT_EQ(c().archiveDb.exec(QStringLiteral("BEGIN")), SQLITE_OK);
    for (int day = 0; day <= 1000; ++day)
        addEmail(QDateTime(QDate(2020, 1, 1).addDays(day), QTime(12, 0)).toString("yyyy-MM-dd HH:mm:ss"));
    ASSERT_EQ(c().archiveDb.exec(QStringLiteral("COMMIT")), SQLITE_OK);
    c().browseDatabase();
    ASSERT_EQ(c().resultRows.size(), 1000u);
    EXPECT_EQ(c().resultRows.front().emailDate, "2020-01-01 12:00:00");
    EXPECT_EQ(c().resultRows.back().emailDate, "2022-09-26 12:00:00");
    EXPECT_TRUE(written.contains("Browse to list all messages")) << written.toStdString();
    EXPECT_TRUE(written.contains("with the default settings, the oldest 1,000 by date")) << written.toStdString();
    c().splashScreen->hide();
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
