#pragma once
// Screen geometry of the timer layouts: x to the right, y downwards, origin
// at the top-left corner.

struct GrRect {
    int x, y, width, height;
};

struct GrPoint {
    int x, y;
};

// A quarter circle of the car path: its entry point and its exit point.
struct GrCorner {
    int x1, y1, x2, y2;
};
