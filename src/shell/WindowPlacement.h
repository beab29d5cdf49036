#pragma once
// Where a window shows: never larger than its screen's available area and always inside it, with the frame the
// window manager draws around it (known once it has framed the window, which places a new window again). The
// first show places it over the window it belongs to (or in the middle of the screen); after that it keeps the
// size and place it has, which only the user changes, also when the platform makes its native window anew. A
// minimum size larger than the area gives way.
class QMargins;
class QRect;
class QWidget;

// Watches the window from now on; calling it again for the same window changes nothing.
void keepOnScreen(QWidget* window);

// The frame of a window of that size (frame included in the margins) placed inside area: its size bounded by
// the area, its place moved by the least amount that brings it inside.
QRect frameInside(const QRect& frame, const QRect& area);
// The window's own geometry (its frame left out) whose frame, drawn frame wide on each side around it, lies
// inside area: moved by the least amount, and no larger than the area leaves, whatever its minimum size.
QRect geometryInside(const QRect& geometry, const QMargins& frame, const QRect& area);
