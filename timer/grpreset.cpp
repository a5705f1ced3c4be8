/*
 * Holds the fixed screen positions of the built-in layouts and picks a layout from the "showCars"
 * value and the lane's station set. The presets are built from two templates, one for each side of
 * the screen that the cars drive along, and are looked up by layout number. Choosing and looking
 * up are separate steps: GrPreset_choose() can also return the default, custom or refused layout,
 * for which GrPreset_places() gives null.
 */
#include "grpreset.h"

#include <cstring>

const GrDefaultPlaces GR_DEFAULT_PLACES = {
    {48, 10}, {886, 14}, {21, 130, 1238, 502}, {13, 750, 619, 255}, {660, 750, 607, 255},
};

namespace {

// In path order: bottom run, lower corner, side run, upper corner, top run. They surround the
// points that cw_position() computes, so the two must change together.
const GrRect CW_REGIONS[5] = {
    {272, 928, 822, 79}, {2, 747, 270, 274}, {12, 380, 79, 387}, {2, 85, 278, 295}, {280, 98, 978, 79},
};
const GrRect CCW_REGIONS[5] = {
    {185, 931, 822, 79}, {1007, 747, 273, 274}, {1195, 380, 79, 387}, {1016, 85, 264, 295}, {23, 98, 993, 79},
};

GrPresetPlaces cw(int path, bool pay, GrPoint order_average)
{
    GrPresetPlaces p = {{428, 263}, {937, 262}, {442, 333}, {399, 676}, {802, 676}, order_average,
                        {381, 17},  {1058, 15}, {},         path,       pay};
    // The braces above leave the regions zeroed because an array member cannot be initialised from
    // another array.
    memcpy(p.car_regions, CW_REGIONS, sizeof CW_REGIONS);
    return p;
}

GrPresetPlaces ccw(bool pay)
{
    GrPresetPlaces p = {{133, 263}, {642, 262}, {143, 333}, {100, 676},  {503, 676}, {1006, 602},
                        {730, 17},  {50, 15},   {},         GR_PATH_CCW, pay};
    memcpy(p.car_regions, CCW_REGIONS, sizeof CCW_REGIONS);
    return p;
}

// The index is the layout number minus GR_LAYOUT_CW_36, so the rows must follow the enum. The
// assertion below checks their number, not their order.
const GrPresetPlaces PRESETS[] = {
    cw(GR_PATH_CW, false, {105, 600}),
    cw(GR_PATH_CW, false, {105, 600}),
    cw(GR_PATH_CW, true, {105, 600}),
    cw(GR_PATH_CW, true, {105, 600}),
    cw(GR_PATH_CW_UKS, false, {381, 17}),
    ccw(false),
    ccw(false),
    ccw(true),
    ccw(true),
};
static_assert(sizeof PRESETS / sizeof PRESETS[0] == GR_LAYOUT_CCW_46 - GR_LAYOUT_CW_36 + 1);

int by_set(unsigned set, int l36, int l38, int l44, int l46)
{
    // The whole set must match: 0x24 picks l36 and 0x2E picks l46, while one extra or missing
    // station refuses the layout.
    switch (set) {
    case GR_SET_ORDER | GR_SET_SERVE:
        return l36;
    case GR_SET_PREVIEW | GR_SET_ORDER | GR_SET_SERVE:
        return l38;
    case GR_SET_ORDER | GR_SET_PAY | GR_SET_SERVE:
        return l44;
    case GR_SET_PREVIEW | GR_SET_ORDER | GR_SET_PAY | GR_SET_SERVE:
        return l46;
    }
    return GR_LAYOUT_REFUSED;
}

} // namespace

const GrPresetPlaces *GrPreset_places(int layout)
{
    if (layout < GR_LAYOUT_CW_36 || layout > GR_LAYOUT_CCW_46)
        return nullptr;
    return &PRESETS[layout - GR_LAYOUT_CW_36];
}

int GrPreset_choose(const char *showCars, unsigned set, const char **message)
{
    *message = nullptr;
    int layout;
    if (!showCars) {
        return GR_LAYOUT_DEFAULT;
    } else if (strcmp(showCars, "cw") == 0) {
        layout = by_set(set, GR_LAYOUT_CW_36, GR_LAYOUT_CW_38, GR_LAYOUT_CW_44, GR_LAYOUT_CW_46);
        *message = "Clockwise graphics has unrecognized groundloop configuration.";
    } else if (strcmp(showCars, "ccw") == 0) {
        layout = by_set(set, GR_LAYOUT_CCW_36, GR_LAYOUT_CCW_38, GR_LAYOUT_CCW_44, GR_LAYOUT_CCW_46);
        *message = "Counter-clockwise graphics has unrecognized groundloop configuration.";
    } else if (strcmp(showCars, "cw_uks") == 0) {
        // This path has a layout for preview, order and serve only; the other sets are refused.
        layout = by_set(set, GR_LAYOUT_REFUSED, GR_LAYOUT_CW_UKS_38, GR_LAYOUT_REFUSED, GR_LAYOUT_REFUSED);
        *message = "U.K. Special graphics has unrecognized groundloop configuration.";
    } else if (strcmp(showCars, "custom") == 0) {
        return GR_LAYOUT_CUSTOM;
    } else {
        // An unknown value acts like a missing one: the default layout, with no message.
        return GR_LAYOUT_DEFAULT;
    }
    // The branches set their message before the outcome is known, so it is withdrawn here when a
    // layout was found.
    if (layout != GR_LAYOUT_REFUSED)
        *message = nullptr;
    return layout;
}
