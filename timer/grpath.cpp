/*
 * Turns a distance along the car path into a screen point and a heading, and a heading into a car
 * picture number. For a custom layout GrPath_build() chains straight pieces and corners, computes
 * a screen region for each, and only then numbers their start distances and locates the stations
 * on them. GrDriver_position() later finds the piece that holds a distance and calls the position
 * function stored in it. The preset paths need no pieces: their functions compute the point from
 * fixed ranges of distance. The layout owns the pieces, and its regions share their index.
 */
#include "grpath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <new>

#include "grpreset.h"
#include "msg.h"
#include "runtime/errlog.h"
#include "station.h"

namespace {

// d counts from the start of the whole path, so d0 is taken off first: a piece going left from x0
// 900 with d0 100 puts distance 150 at x 850. The range is not checked here; GrDriver_position()
// picks the piece.
int line_position(const PathSegment *p, int *x, int *y, double *heading, int d)
{
    const LineSegment *l = static_cast<const LineSegment *>(p);
    switch (l->direction) {
    case PATH_LEFT:
        *x = l->x0 + l->d0 - d, *y = l->y0, *heading = 0;
        break;
    case PATH_RIGHT:
        *x = l->x0 + d - l->d0, *y = l->y0, *heading = M_PI;
        break;
    case PATH_UP:
        *x = l->x0, *y = l->y0 + l->d0 - d, *heading = M_PI / 2;
        break;
    default:
        *x = l->x0, *y = l->y0 + d - l->d0, *heading = 3 * M_PI / 2;
    }
    return 0;
}

// The heading falls along the arc (turns 16, 128, 256, 2048) or rises.
int corner_falling(const PathSegment *p, int *x, int *y, double *heading, int d)
{
    const CornerSegment *c = static_cast<const CornerSegment *>(p);
    // An arc of length s turns the heading by s / radius radians. A corner entered at heading 0
    // therefore ends near -pi/2, which GrPath_car_picture() brings back into range.
    double h = c->start_heading - (d - c->d0) / c->radius;
    *x = c->cx + (int)lround(c->radius * sin(h));
    *y = c->cy + (int)lround(-c->radius * cos(h));
    *heading = h;
    return 0;
}

int corner_rising(const PathSegment *p, int *x, int *y, double *heading, int d)
{
    const CornerSegment *c = static_cast<const CornerSegment *>(p);
    // The signs of the sine and cosine terms are opposite to those in corner_falling(), because
    // the centre lies on the other side of the car. At heading 0 the car is right below the
    // centre, at pi/2 left of it.
    double h = c->start_heading + (d - c->d0) / c->radius;
    *x = c->cx + (int)lround(-c->radius * sin(h));
    *y = c->cy + (int)lround(c->radius * cos(h));
    *heading = h;
    return 0;
}

// A corner that does not turn the way its incoming piece goes: cars cross
// it on the straight chord from entry to exit, keeping their heading.
int corner_chord(const PathSegment *p, int *x, int *y, double *heading, int d)
{
    const CornerSegment *c = static_cast<const CornerSegment *>(p);
    // length is that of the quarter circle, not of the chord, but as a fraction it still runs from
    // 0 at the entry to 1 at the exit. A corner of length 0 stays at its entry point instead of
    // dividing by zero.
    double t = c->length > 0 ? (double)(d - c->d0) / c->length : 0;
    *x = c->corner.x1 + (int)lround((c->corner.x2 - c->corner.x1) * t);
    *y = c->corner.y1 + (int)lround((c->corner.y2 - c->corner.y1) * t);
    *heading = c->start_heading;
    return 0;
}

// Must give the same headings as line_position(), so that a car crossing on a chord does not turn
// when it leaves the straight piece.
double direction_heading(int direction)
{
    switch (direction) {
    case PATH_LEFT:
        return 0;
    case PATH_RIGHT:
        return M_PI;
    case PATH_UP:
        return M_PI / 2;
    }
    return 3 * M_PI / 2;
}

// The box reaches 131 pixels behind the start and 106 past the end, with 39 on either side of the
// line. A piece going left from (900, 500) with length 300 gets x 494, y 461, width 538, height
// 79.
GrRect line_region(const LineSegment *l)
{
    switch (l->direction) {
    case PATH_LEFT:
        return {l->x0 - l->length - 106, l->y0 - 39, l->length + 238, 79};
    case PATH_RIGHT:
        return {l->x0 - 131, l->y0 - 39, l->length + 238, 79};
    case PATH_UP:
        return {l->x0 - 39, l->y0 - l->length - 106, 79, l->length + 238};
    }
    return {l->x0 - 39, l->y0 - 131, 79, l->length + 238};
}

GrRect corner_region(const CornerSegment *c)
{
    // The radius can end in a half, since it is the mean of two whole legs, so it is rounded for
    // the pixel boxes. Each box holds the quarter of the circle that its turn code selects, plus
    // margins: turn 16 with radius 100 around (300, 300) gives x 149, y 148, width 257, height
    // 224.
    int R = (int)lround(c->radius), cx = c->cx, cy = c->cy;
    switch (c->turn) {
    case 16:
        return {cx - R - 51, cy - R - 52, R + 157, R + 124};
    case 32:
        return {cx - R - 51, cy - 71, R + 157, R + 124};
    case 64:
        return {cx - 105, cy - R - 52, R + 157, R + 124};
    case 128:
        return {cx - 105, cy - 71, R + 157, R + 124};
    case 256:
        return {cx - 71, cy - R - 51, R + 124, R + 157};
    case 512:
        return {cx - R - 52, cy - R - 51, R + 124, R + 157};
    case 1024:
        return {cx - 71, cy - 105, R + 124, R + 157};
    case 2048:
        return {cx - R - 52, cy - 105, R + 124, R + 157};
    }
    // The chord of a corner that does not fit: the box of its two points
    // widened by half a car.
    const GrCorner &k = c->corner;
    int x = std::min(k.x1, k.x2), y = std::min(k.y1, k.y2);
    return {x - 88, y - 88, abs(k.x2 - k.x1) + 176, abs(k.y2 - k.y1) + 176};
}

void clip_region(GrRect *r, int screen_width, int screen_height)
{
    if (r->x < 0)
        r->x = 0;
    if (r->y < 0)
        r->y = 0;
    // The sizes are limited after x and y because the room left on the screen depends on the final
    // origin.
    if (r->width > screen_width - r->x)
        r->width = screen_width - r->x;
    if (r->height > screen_height - r->y)
        r->height = screen_height - r->y;
}

bool inside(const GrRect &b, int px, int py)
{
    // The right and bottom edges are outside, so rectangles that merely touch share no point.
    return b.x <= px && px < b.x + b.width && b.y <= py && py < b.y + b.height;
}

// Cuts a straight piece's region where it runs into a corner's region.
void trim(GrRect *a, const GrRect &b)
{
    // The first test finds a piece whose left or upper end lies under the corner, the second one
    // whose right or lower end does. Which side is longer tells a horizontal piece from a vertical
    // one.
    if (inside(b, a->x, a->y)) {
        if (a->height < a->width) {
            // The width is computed first because it needs the old x. With x 100, width 500 and a
            // corner region ending at 200, the piece becomes x 200, width 400, and its right edge
            // stays put.
            a->width = a->width + a->x - (b.x + b.width);
            a->x = b.x + b.width;
        } else {
            a->height = a->height + a->y - (b.y + b.height);
            a->y = b.y + b.height;
        }
    } else if (inside(b, a->x + a->width - 1, a->y + a->height - 1)) {
        if (a->height < a->width)
            a->width = b.x - a->x + 1;
        else
            a->height = b.y - a->y + 1;
    }
}

// The distance of a station point along the straight pieces, -1 when it lies
// on none.
int point_distance(const GrDriver *layout, GrPoint p)
{
    // Pieces are tried in path order and the first match wins. Corners are skipped, so a station
    // point on a curve gives -1.
    for (const PathSegment *s : layout->segments) {
        if (s->kind != PATH_LINE)
            continue;
        const LineSegment *l = static_cast<const LineSegment *>(s);
        if (l->direction == PATH_LEFT || l->direction == PATH_RIGHT) {
            int lo = l->direction == PATH_LEFT ? l->x0 - l->length : l->x0;
            // The point may lie up to 10 pixels beside the line but not beyond its ends. The ends
            // of a slightly slanted piece still match, since LineSegment_create() averages at most
            // 9 pixels of slant. On a piece from x0 900 going left with d0 0, a point at x 750
            // gives 150.
            if (abs(p.y - l->y0) <= 10 && p.x >= lo && p.x <= lo + l->length)
                return l->d0 + abs(p.x - l->x0);
        } else {
            int lo = l->direction == PATH_UP ? l->y0 - l->length : l->y0;
            if (abs(p.x - l->x0) <= 10 && p.y >= lo && p.y <= lo + l->length)
                return l->d0 + abs(p.y - l->y0);
        }
    }
    return -1;
}

int add_line(GrDriver *layout, GrPoint from, GrPoint to, const LineSegment **made)
{
    LineSegment *l = LineSegment_create(from, to);
    if (!l) {
        MSG_print("LineSegment_create() failed.");
        return -1;
    }
    // The size before push_back() is the index of the new piece, so region and piece share it.
    // Swapping the two lines would shift the regions by one.
    layout->car_regions[layout->segments.size()] = line_region(l);
    layout->segments.push_back(l);
    *made = l;
    return 0;
}

int add_corner(GrDriver *layout, const GrCorner *corner, const LineSegment *incoming)
{
    // Only the direction of the incoming piece is read; the corner keeps no pointer to it.
    CornerSegment *c = CornerSegment_create(corner, incoming);
    if (!c) {
        MSG_print("CornerSegment_create() failed.");
        return -1;
    }
    layout->car_regions[layout->segments.size()] = corner_region(c);
    layout->segments.push_back(c);
    return 0;
}

// The preset paths: straight runs joined by quarter circles.
int cw_position(const GrDriver *, int *x, int *y, double *h, int d)
{
    // The ranges join without a gap: 746 gives x 216 on the bottom run and 747 starts the arc at
    // (215, 968). Distances below 0 extend the first run to the right; past 2799 the result is -1
    // and the outputs stay unset.
    if (d <= 746) {
        *x = 962 - d, *y = 968, *h = 0;
    } else if (d <= 1004) {
        *h = (d - 747) / 164.0;
        *x = (int)lround(215 - 164 * sin(*h)), *y = (int)lround(804 + 164 * cos(*h));
    } else if (d <= 1508) {
        *x = 51, *y = 1809 - d, *h = M_PI / 2;
    } else if (d <= 1766) {
        *h = M_PI / 2 + (d - 1509) / 164.0;
        *x = (int)lround(215 - 164 * sin(*h)), *y = (int)lround(300 + 164 * cos(*h));
    } else if (d <= 2799) {
        *x = d - 1552, *y = 136, *h = M_PI;
    } else {
        return -1;
    }
    return 0;
}

int ccw_position(const GrDriver *, int *x, int *y, double *h, int d)
{
    // Runs right along the bottom, up the right side and left along the top, so the heading falls
    // from pi to 0.
    if (d <= 749) {
        *x = d + 321, *y = 971, *h = M_PI;
    } else if (d <= 1007) {
        *h = M_PI - (d - 750) / 164.0;
        *x = (int)lround(1071 + 164 * sin(*h)), *y = (int)lround(807 - 164 * cos(*h));
    } else if (d <= 1513) {
        *x = 1235, *y = 1815 - d, *h = M_PI / 2;
    } else if (d <= 1771) {
        *h = M_PI / 2 - (d - 1514) / 164.0;
        *x = (int)lround(1071 + 164 * sin(*h)), *y = (int)lround(301 - 164 * cos(*h));
    } else if (d <= 2799) {
        *x = 2843 - d, *y = 137, *h = 0;
    } else {
        return -1;
    }
    return 0;
}

int cw_uks_position(const GrDriver *, int *x, int *y, double *h, int d)
{
    // Has no bottom run: cars start at (51, 837) already moving up, pass one corner and leave to
    // the right. The path ends at 1799.
    if (d <= 532) {
        *x = 51, *y = 837 - d, *h = M_PI / 2;
    } else if (d <= 794) {
        *h = M_PI / 2 + (d - 533) / 167.0;
        *x = (int)lround(218 - 167 * sin(*h)), *y = (int)lround(304 + 167 * cos(*h));
    } else if (d <= 1799) {
        *x = d - 577, *y = 137, *h = M_PI;
    } else {
        return -1;
    }
    return 0;
}

int preset_distance(unsigned type, int order, int pay, int serve)
{
    switch (type) {
    case STATION_ORDER:
        return order;
    case STATION_PAY:
    case STATION_PRESERVE:
        return pay;
    case STATION_SERVE:
        return serve;
    }
    return 0;
}

// These distances are tied to the position functions above and must change with them: 1168 on the
// clockwise path is the point (51, 641), and 2016 is (464, 136).
int cw_distance(const GrDriver *, unsigned type) { return preset_distance(type, 1168, 2016, 2703); }
int ccw_distance(const GrDriver *, unsigned type) { return preset_distance(type, 1172, 2024, 2713); }
int cw_uks_distance(const GrDriver *, unsigned type) { return preset_distance(type, 1042, 0, 1728); }

} // namespace

LineSegment *LineSegment_create(GrPoint from, GrPoint to)
{
    int dx = to.x - from.x, dy = to.y - from.y;
    LineSegment l = {};
    // Up to 9 pixels of slant are averaged away: (500, 900) to (506, 300) becomes a piece going up
    // at x 503 with length 600. The vertical case is tested first, so a piece of at most 9 pixels
    // both ways counts as vertical, and one of no length as going up.
    if (abs(dx) <= 9) {
        l.x0 = (from.x + to.x) / 2, l.y0 = from.y, l.length = abs(dy);
        l.direction = dy <= 0 ? PATH_UP : PATH_DOWN;
    } else if (abs(dy) <= 9) {
        l.x0 = from.x, l.y0 = (from.y + to.y) / 2, l.length = abs(dx);
        l.direction = dx <= 0 ? PATH_LEFT : PATH_RIGHT;
    } else {
        MSG_print("Line segment (%d, %d) -> (%d, %d) is neither horizontal or vertical.", from.x, from.y, to.x, to.y);
        return nullptr;
    }
    l.kind = PATH_LINE;
    l.position = line_position;
    LineSegment *made = new (std::nothrow) LineSegment(l);
    return made;
}

CornerSegment *CornerSegment_create(const GrCorner *k, const LineSegment *incoming)
{
    CornerSegment *c = new (std::nothrow) CornerSegment();
    if (!c)
        return nullptr;
    c->kind = PATH_CORNER;
    c->corner = *k;
    // The radius is the mean of the two legs: 160 and 168 give 164, and a quarter circle of 258
    // pixels.
    c->radius = (abs(k->x2 - k->x1) + abs(k->y2 - k->y1)) * 0.5;
    c->length = (int)lround(c->radius * M_PI / 2);
    int dx = k->x2 - k->x1, dy = k->y2 - k->y1, e = incoming->direction;
    struct Rule {
        bool dx_pos, dy_pos;
        int in;
        double start;
        bool centre_x1y2; // else (x2, y1)
        int turn;
        bool rising;
    };
    // Each diagonal can be entered horizontally or vertically, which makes eight rows. A
    // horizontal entry has the centre straight above or below the entry point, a vertical one
    // beside it. Entering at (215, 968) going left and leaving at (51, 804) matches the first row:
    // centre (215, 804), heading rising from 0.
    static const Rule rules[] = {
        {false, false, PATH_LEFT, 0, true, 32, true},      {false, false, PATH_UP, M_PI / 2, false, 256, false},
        {false, true, PATH_LEFT, 0, true, 16, false},      {false, true, PATH_DOWN, 3 * M_PI / 2, false, 1024, true},
        {true, false, PATH_RIGHT, M_PI, true, 128, false}, {true, false, PATH_UP, M_PI / 2, false, 512, true},
        {true, true, PATH_RIGHT, M_PI, true, 64, true},    {true, true, PATH_DOWN, 3 * M_PI / 2, false, 2048, false},
    };
    for (const Rule &r : rules) {
        if (r.dx_pos != (dx > 0) || r.dy_pos != (dy > 0) || r.in != e)
            continue;
        c->start_heading = r.start;
        c->cx = r.centre_x1y2 ? k->x1 : k->x2;
        c->cy = r.centre_x1y2 ? k->y2 : k->y1;
        c->turn = r.turn;
        c->position = r.rising ? corner_rising : corner_falling;
        return c;
    }
    // turn stays 0 from the value initialisation, which makes corner_region() fall through to the
    // box around the chord.
    MSG_print("Corner (%d, %d) -> (%d, %d) does not turn from the piece before it; cars cross it straight.", k->x1,
              k->y1, k->x2, k->y2);
    c->start_heading = direction_heading(e);
    c->position = corner_chord;
    return c;
}

void PathSegment_free(PathSegment *piece)
{
    if (!piece)
        return;
    // PathSegment has no virtual destructor, so the delete must go through the real type, which
    // kind records.
    if (piece->kind == PATH_LINE)
        delete static_cast<LineSegment *>(piece);
    else
        delete static_cast<CornerSegment *>(piece);
}

const char *PathSegment_kind_name(int kind)
{
    return kind == PATH_LINE ? "LINE" : kind == PATH_CORNER ? "CORNER" : "undefined";
}

int GrDriver_position(const GrDriver *layout, int *x, int *y, double *heading, int distance)
{
    // Both ends of a piece count, so a distance on a joint belongs to the earlier piece. When no
    // piece holds the distance, the outputs are left untouched.
    for (const PathSegment *s : layout->segments)
        if (s->d0 <= distance && distance <= s->d0 + s->length)
            return s->position(s, x, y, heading, distance);
    return -1;
}

int GrDriver_station_distance(const GrDriver *layout, unsigned type)
{
    // A configured point that lies on no straight piece gives -1 here, while a station without a
    // point gives 0.
    return type < 5 ? layout->station_distances[type] : 0;
}

int GrPath_build(GrDriver *layout)
{
    bool first = layout->flags & GR_FIRST_CORNER_FLG, second = layout->flags & GR_SECOND_CORNER_FLG;
    if (second && !first) {
        MSG_print("Invalid path configuration encountered.");
        return -1;
    }
    GrPoint start = (layout->flags & GR_LINEUP_POINT_FLG) ? layout->lineup : layout->order;
    GrPoint end = layout->pickup;
    const GrCorner &c1 = layout->first_corner, &c2 = layout->second_corner;
    const LineSegment *line;
    if (!first) {
        if (add_line(layout, start, end, &line))
            return -1;
    } else {
        // The order matters: add_line() sets line, and add_corner() reads its direction. The ||
        // stops at the first failure, so an unset pointer is never used.
        if (add_line(layout, start, {c1.x1, c1.y1}, &line) || add_corner(layout, &c1, line))
            return -1;
        GrPoint after = {c1.x2, c1.y2};
        if (second) {
            if (add_line(layout, after, {c2.x1, c2.y1}, &line) || add_corner(layout, &c2, line))
                return -1;
            after = {c2.x2, c2.y2};
        }
        if (add_line(layout, after, end, &line))
            return -1;
    }
    for (GrRect &r : layout->car_regions)
        clip_region(&r, layout->screen_width, layout->screen_height);
    GrRect *reg = layout->car_regions;
    // With corners the pieces alternate, so regions 0, 2 and 4 are straight and 1 and 3 are
    // corners. Only the straight ones are cut; the middle one can lose both ends.
    if (first) {
        trim(&reg[0], reg[1]);
        trim(&reg[2], reg[1]);
    }
    if (second) {
        trim(&reg[2], reg[3]);
        trim(&reg[4], reg[3]);
        if (debug_mode) {
            for (size_t i = 0; i < layout->segments.size(); i++)
                printf("\n%s ul(%d, %d) lr(%d, %d)",
                       layout->segments[i]->kind == PATH_LINE ? "LineSegment" : "CornerSegment", reg[i].x, reg[i].y,
                       reg[i].x + reg[i].width - 1, reg[i].y + reg[i].height - 1);
        }
    }
    // Lengths 300, 258 and 400 give starts 0, 300 and 558. This has to precede the station loop,
    // because point_distance() adds d0 to the offset within a piece.
    int d0 = 0;
    for (size_t i = 0; i < layout->segments.size(); i++) {
        PathSegment *s = layout->segments[i];
        s->d0 = d0;
        d0 += s->length;
        if (debug_mode)
            printf("PathSegment[%d] (%s): d0= %d, dist= %d\n", (int)i, PathSegment_kind_name(s->kind), s->d0,
                   s->length);
    }
    // The row number is used as the station type below, so the rows must stay in the order of the
    // type numbers.
    const struct {
        uint32_t flag;
        GrPoint point;
    } points[5] = {
        {GR_LINEUP_POINT_FLG, layout->lineup}, {GR_ORDER_POINT_FLG, layout->order},
        {GR_PAY_POINT_FLG, layout->pay},       {GR_PRE_PICKUP_POINT_FLG, layout->pre_pickup},
        {GR_PICKUP_POINT_FLG, layout->pickup},
    };
    for (unsigned type = 0; type < 5; type++) {
        if (!(layout->flags & points[type].flag)) {
            layout->station_distances[type] = 0;
            continue;
        }
        layout->station_distances[type] = point_distance(layout, points[type].point);
        if (debug_mode)
            printf("%s station @ %d\n", STATION_name(type), layout->station_distances[type]);
    }
    fflush(stdout);
    return 0;
}

GrPositionFn GrPath_preset_position(int path)
{
    // Any value other than the two tested gets the clockwise path;
    // GrPath_preset_station_distance() falls back the same way, so the pair stays matched.
    return path == GR_PATH_CCW ? ccw_position : path == GR_PATH_CW_UKS ? cw_uks_position : cw_position;
}

GrStationDistanceFn GrPath_preset_station_distance(int path)
{
    return path == GR_PATH_CCW ? ccw_distance : path == GR_PATH_CW_UKS ? cw_uks_distance : cw_distance;
}

int GrPath_car_picture(double heading)
{
    if (!std::isfinite(heading))
        return 0;
    // fmod() keeps the sign of its argument, so a negative heading needs one more full turn: -0.3
    // becomes about 5.98, which points downwards and is shown by picture 0.
    double h = fmod(heading, 2 * M_PI);
    if (h < 0)
        h += 2 * M_PI;
    if (h > M_PI)
        h = h <= 1.5 * M_PI ? M_PI : 0;
    // There is one picture for every 2 degrees, and adding 0.5 rounds to the nearest: heading 1.0
    // gives 29, pi/2 gives 45.
    int index = (int)(h * 90 / M_PI + 0.5);
    return index < 0 ? 0 : index > 90 ? 90 : index;
}
