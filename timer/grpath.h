#pragma once
// The car path: a distance in pixels from the path's start becomes a screen
// point and a heading (radians: 0 moving left, pi/2 up, pi right, 3 pi/2
// down). The presets have three fixed paths; a custom layout builds its path
// from straight pieces and quarter circles between its station points.
#include "grdriver.h"

enum { PATH_LINE = 1, PATH_CORNER = 2 };
enum { PATH_LEFT = 1, PATH_RIGHT = 2, PATH_UP = 4, PATH_DOWN = 8 };

struct PathSegment {
    int d0;     // distance of the piece's start from the path's start
    int length; // pixels
    int kind;   // PATH_LINE or PATH_CORNER
    int (*position)(const PathSegment *piece, int *x, int *y, double *heading, int distance);
};

struct LineSegment : PathSegment {
    int x0, y0;
    int direction; // PATH_LEFT, PATH_RIGHT, PATH_UP or PATH_DOWN
};

struct CornerSegment : PathSegment {
    double radius;
    double start_heading;
    int cx, cy;
    int turn; // 16 to 2048: which quarter, chooses the car region
    GrCorner corner;
};

// Null (logged) when the piece is neither horizontal nor vertical.
LineSegment *LineSegment_create(GrPoint from, GrPoint to);
CornerSegment *CornerSegment_create(const GrCorner *corner, const LineSegment *incoming);
void PathSegment_free(PathSegment *piece);
const char *PathSegment_kind_name(int kind);

// The custom path's position and station-distance functions.
int GrDriver_position(const GrDriver *layout, int *x, int *y, double *heading, int distance);
int GrDriver_station_distance(const GrDriver *layout, unsigned type);

// Builds the pieces, the car regions and the station distances of a custom
// layout from its points and corners. 0, or -1 when the path cannot be built
// (logged; the pieces made so far stay).
int GrPath_build(GrDriver *layout);

// The position and station-distance functions of a preset path (GR_PATH_*).
GrPositionFn GrPath_preset_position(int path);
GrStationDistanceFn GrPath_preset_station_distance(int path);

// Which of the 91 car pictures (0 facing west, 45 north, 90 east) shows a
// heading: the heading is brought into [0, 2 pi); one that points downwards
// (past pi) is shown by the nearer of the two horizontal pictures.
int GrPath_car_picture(double heading);
