#pragma once
// A list's frame whole at any scale. At a fractional scale (1.25, 1.5) the viewport inside a
// scroll area is rounded to whole device pixels apart from the frame the area draws around it,
// and can cover the frame's far lines: a list then shows no bottom or right edge. The frame is
// drawn once more above everything the area holds.
class QAbstractScrollArea;

void KeepFrameWhole(QAbstractScrollArea* area);
