#pragma once
// A window beside the results window (the raw source, a log, the statistics, the tag panel, the guide): kept
// on its screen, closed by Escape and Ctrl+W, and shown in front with the keyboard.
class QAbstractButton;
class QWidget;

// closeButton: the window's Close or Done button, whose action the keys take; null when it has none.
void showSecondaryWindow(QWidget* window, QAbstractButton* closeButton = nullptr);

// An assistive tool names view by its window's title, now and whenever the title changes: for a window that
// shows one thing or another in the same view. Calling it again changes nothing.
void nameAfterWindowTitle(QWidget* view);
