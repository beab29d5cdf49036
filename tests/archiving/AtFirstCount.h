#pragma once
// Holding an archive run at a known point: a step run on the main thread while the worker stores.
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include <functional>

// Runs `step` on the main thread once, inside the first progress update after which `reached` answers true.
// The worker goes on meanwhile, and its run cannot end before the step returns: the end of the run is a call
// on this thread.
class AtProgress : public QObject {
public:
    AtProgress(VelloranController& c, std::function<bool()> reached, std::function<void()> step)
        : c_(c), reached_(std::move(reached)), step_(std::move(step))
    {
        c_.installEventFilter(this);
    }
    ~AtProgress() override { c_.removeEventFilter(this); }
    bool ran = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &c_ || event->type() != QEvent::MetaCall || ran) return false;
        watched->event(event);
        if (reached_()) {
            ran = true;
            step_();
        }
        return true;
    }

private:
    VelloranController& c_;
    std::function<bool()> reached_;
    std::function<void()> step_;
};

// At the first progress update that shows a stored message's count.
class AtFirstCount : public AtProgress {
public:
    AtFirstCount(VelloranController& c, std::function<void()> step)
        : AtProgress(c, [&c] { return c.progressUi->progressTextField->text().toInt() > 0; }, std::move(step))
    {
    }
};
