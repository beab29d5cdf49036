/*
 * Records the window active at construction with its focused control, and at destruction brings
 * that window forward and returns the focus if both still exist and can take it.
 */
#include "shell/KeptInFront.h"

#include <QApplication>

KeptInFront::KeptInFront(QWidget* window)
{
    if (!window || QApplication::activeWindow() != window) return;
    window_ = window;
    focus_ = window->focusWidget();
}

KeptInFront::~KeptInFront()
{
    if (!window_ || !window_->isVisible()) return;
    window_->raise();
    window_->activateWindow();
    if (focus_ && focus_->isVisible() && focus_->isEnabled()) focus_->setFocus(Qt::ActiveWindowFocusReason);
}
