#pragma once
// Holding an archive run at a known point: a step run on the main thread while the worker stores.
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <QEvent>
#include <QLabel>

#include <functional>

// Runs `step` on the main thread once, inside the first progress update that shows a stored message's count.
// The worker goes on storing meanwhile, and its run cannot end before the step returns: the end of the run
// is a call on this thread.
class AtFirstCount : public QObject {
public:
    AtFirstCount(VelloranController& c, std::function<void()> step) : c_(c), step_(std::move(step))
    {
        c_.installEventFilter(this);
    }
    ~AtFirstCount() override { c_.removeEventFilter(this); }
    bool ran = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &c_ || event->type() != QEvent::MetaCall || ran) return false;
        watched->event(event);
        if (c_.progressUi->progressTextField->text().toInt() > 0) {
            ran = true;
            step_();
        }
        return true;
    }

private:
    VelloranController& c_;
    std::function<void()> step_;
};
