#pragma once
// Where a window shows: never larger than its screen's available area and always inside it. The first show
// places it over the window it belongs to (or in the middle of the screen); after that it keeps the size and
// place it has, which only the user changes, also when the platform makes its native window anew.
class QRect;
class QWidget;

// Watches the window from now on; calling it again for the same window changes nothing.
void keepOnScreen(QWidget* window);

// The frame of a window of that size (frame included in the margins) placed inside area: its size bounded by
// the area, its place moved by the least amount that brings it inside.
QRect frameInside(const QRect& frame, const QRect& area);
