#include "shell/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QScreen>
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
        if (watched != window_) {
            if (window_ && watched == window_->windowHandle() && event->type() == QEvent::Expose)
                frameShown();
            return false;
        }
        switch (event->type()) {
        case QEvent::Show:
            watchHandle();
            learnFrame();
            fit(window_->testAttribute(Qt::WA_Moved) ? window_->geometry() : overOwner(window_->geometry()));
            // The frame of a window shown for the first time is known once the window manager has framed it.
            frameToCheck_ = true;
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (!window_->isVisible() || fitting_) break;
            kept_ = window_->geometry();
            frameShown();
            break;
        case QEvent::WinIdChange:
            watchHandle();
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
    // The window manager tells the frame it draws once it has framed the window: a window shown for the first
    // time is placed again then, by its real frame.
    void frameShown()
    {
        if (!frameToCheck_ || fitting_ || !window_->isVisible() || !learnFrame()) return;
        frameToCheck_ = false;
        fit(window_->geometry());
    }

    void watchHandle()
    {
        QWindow* handle = window_->windowHandle();
        if (handle && handle != watchedHandle_) {
            handle->installEventFilter(this);
            watchedHandle_ = handle;
        }
    }

    // True when the window manager has told the frame it draws around the window (as _NET_FRAME_EXTENTS).
    bool learnFrame()
    {
        const QWindow* handle = window_->windowHandle();
        const QMargins now = handle ? handle->frameMargins() : QMargins();
        if (now.isNull()) return false;
        margins_ = now;
        return true;
    }

    QRect area() const
    {
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    }

    // Never placed yet: over the window it belongs to, else in the middle of the screen.
    QRect overOwner(QRect geometry) const
    {
        const QWidget* owner = window_->parentWidget() ? window_->parentWidget()->window() : nullptr;
        geometry.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area().center());
        return geometry;
    }

    // The window and the frame last seen around it go inside the area; a minimum larger than the area gives way,
    // so that the whole window can be reached. The geometry is the window's own, whatever the frame.
    void fit(const QRect& wanted)
    {
        if (window_->isMaximized() || window_->isFullScreen() || !area().isValid()) return;
        const QRect inside = geometryInside(wanted, margins_, area());
        fitting_ = true;
        if (window_->minimumWidth() > inside.width() || window_->minimumHeight() > inside.height())
            window_->setMinimumSize(window_->minimumSize().boundedTo(inside.size()));
        if (inside != window_->geometry() || !window_->testAttribute(Qt::WA_Moved)) window_->setGeometry(inside);
        fitting_ = false;
        kept_ = window_->geometry();
    }

    QPointer<QWidget> window_;
    QPointer<QWindow> watchedHandle_;
    QRect kept_;
    QMargins margins_;  // the frame the window manager last drew around the window; none before it has
    bool fitting_ = false;
    bool frameToCheck_ = false;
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

QRect geometryInside(const QRect& geometry, const QMargins& frame, const QRect& area)
{
    return frameInside(geometry.marginsAdded(frame), area).marginsRemoved(frame);
}

void keepOnScreen(QWidget* window)
{
    if (!window || window->findChild<QObject*>(QString::fromLatin1(kKeeperName), Qt::FindDirectChildrenOnly))
        return;
    new ScreenKeeper(window);
}
