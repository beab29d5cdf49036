#pragma once
// What the progress panel's count showed each time it was painted. Main-thread work holds the event loop, so
// a paint happens only when that work lets the panel draw: what is recorded was on screen while it ran. The
// panel is let draw at every chance; onPaint may act there, as a person watching the panel would.
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

#include <QEvent>
#include <QLabel>

#include <functional>

class PaintedProgress : public QObject {
public:
    explicit PaintedProgress(VelloranController& c, std::function<void(const QString& count)> onPaint = {})
        : c_(c), onPaint_(std::move(onPaint))
    {
        c_.progressDrawIntervalMs = 0;
        c_.progressUi->progressTextField->installEventFilter(this);
    }
    ~PaintedProgress() override { c_.progressUi->progressTextField->removeEventFilter(this); }

    QStringList counts;  // each count painted, once, in order

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        const QString count = c_.progressUi->progressTextField->text();
        if (counts.isEmpty() || counts.last() != count) {
            counts << count;
            if (onPaint_) onPaint_(count);
        }
        return false;
    }

private:
    VelloranController& c_;
    std::function<void(const QString&)> onPaint_;
};
