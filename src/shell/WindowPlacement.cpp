#include "shell/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace {

const char* const kKeeperName = "screenKeeper";

class ScreenKeeper : public QObject {
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window), window_(window)
    {
        setObjectName(QString::fromLatin1(kKeeperName));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::Show:
            fit();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (window_->isVisible() && !fitting_) kept_ = window_->geometry();
            if (window_->isVisible()) frameMargins();  // learns the frame while the window manager shows it
            break;
        case QEvent::WinIdChange:
            // A native window made anew (the web view asks for one that can draw with OpenGL) would be placed
            // by the window manager like a new one: it gets the place and size it had.
            if (window_->internalWinId() && kept_.isValid() && window_->geometry() != kept_)
                window_->setGeometry(kept_);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QMargins frameMargins()
    {
        const QWindow* handle = window_->windowHandle();
        const QMargins now = handle && window_->isVisible() ? handle->frameMargins() : QMargins();
        if (!now.isNull()) margins_ = now;
        if (!margins_.isNull()) return margins_;
        // Before its first showing the window manager has not told its frame yet: allow for a title bar.
        return QMargins(0, window_->style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    }

    void fit()
    {
        if (window_->isMaximized() || window_->isFullScreen()) return;
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        const QMargins margins = frameMargins();
        QRect frame = window_->geometry().marginsAdded(margins);
        if (!window_->testAttribute(Qt::WA_Moved)) {
            // Never placed yet: over the window it belongs to, else in the middle of the screen.
            const QWidget* owner = window_->parentWidget() ? window_->parentWidget()->window() : nullptr;
            frame.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
        }
        const QRect inside = frameInside(frame, area);
        const QSize size = inside.marginsRemoved(margins).size().expandedTo(window_->minimumSize());
        fitting_ = true;
        if (size != window_->size()) window_->resize(size);
        // A window's place is that of its frame. Moving it also marks the place as chosen: later showings keep it.
        if (!window_->testAttribute(Qt::WA_Moved) || inside.topLeft() != frame.topLeft())
            window_->move(inside.topLeft());
        fitting_ = false;
        kept_ = window_->geometry();
    }

    QPointer<QWidget> window_;
    QRect kept_;
    QMargins margins_;  // the frame the window manager last gave the window
    bool fitting_ = false;
};

}  // namespace

QRect frameInside(const QRect& frame, const QRect& area)
{
    QRect out(frame.topLeft(), frame.size().boundedTo(area.size()));
    if (out.right() > area.right()) out.moveRight(area.right());
    if (out.bottom() > area.bottom()) out.moveBottom(area.bottom());
    if (out.left() < area.left()) out.moveLeft(area.left());
    if (out.top() < area.top()) out.moveTop(area.top());
    return out;
}

void keepOnScreen(QWidget* window)
{
    if (!window || window->findChild<QObject*>(QString::fromLatin1(kKeeperName), Qt::FindDirectChildrenOnly))
        return;
    new ScreenKeeper(window);
}
