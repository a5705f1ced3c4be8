/*
 * Turns a local time into the day-part code the hub broadcasts. The table holds four start times
 * for each weekday class: DAYPART_defaults fills it, read_tod_settings overrides single entries
 * from the configuration through set_tod, and DAYPART_code_at picks the row by weekday and
 * compares minutes after midnight.
 */
#include "daypart.h"

#include <cctype>
#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "runtime/config_dict.h"

namespace {

const int kCodes[DP_CLASSES][DP_PARTS] = {
    {0, 15, 7, 11}, // Monday to Thursday
    {1, 4, 8, 12},  // Friday
    {2, 5, 9, 13},  // Saturday
    {3, 6, 10, 14}, // Sunday
};

// The order must match the DP_ enums, since the indices build the keys: class 1 and part 1 give
// tod_fri_lunch.
const char *const kClassNames[DP_CLASSES] = {"week", "fri", "sat", "sun"};
const char *const kPartNames[DP_PARTS] = {"break", "lunch", "dinner", "closed"};

bool all_digits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int class_of_weekday(int wday)
{
    switch (wday) {
    case 5:
        return DP_FRI;
    case 6:
        return DP_SAT;
    case 0:
        return DP_SUN;
    default:
        return DP_WEEK;
    }
}

} // namespace

void DAYPART_defaults(DayPartTable *t)
{
    for (auto &c : t->minutes) {
        c[DP_BREAK] = 6 * 60;
        c[DP_LUNCH] = 11 * 60;
        c[DP_DINNER] = 17 * 60;
        c[DP_CLOSED] = 24 * 60;
    }
}

int set_tod(DayPartTable *t, int cls, int part, const char *text)
{
    if (debug_mode)
        ERRLOG_REPORT("set_tod %i, %i, %s", cls, part, text);
    std::string s(text, strnlen(text, 19));
    size_t p = 0;
    auto token = [&](const char *delims) {
        while (p < s.size() && strchr(delims, s[p]))
            ++p;
        size_t b = p;
        while (p < s.size() && !strchr(delims, s[p]))
            ++p;
        return s.substr(b, p - b);
    };
    std::string hours = token(": ");
    std::string minutes = token(": \n\t#");
    // Six digits at most keep std::stoi and the sum below within int. For "17:30 # late" the
    // tokens are 17 and 30, stored as 1050.
    if (!all_digits(hours) || !all_digits(minutes) || hours.size() > 6 || minutes.size() > 6) {
        ERRLOG_REPORT("Invalid tod format %s", text);
        return -1;
    }
    t->minutes[cls][part] = std::stoi(hours) * 60 + std::stoi(minutes);
    return 0;
}

void read_tod_settings(DayPartTable *t, CFG_DICT *dict)
{
    for (int c = 0; c < DP_CLASSES; ++c) {
        for (int p = 0; p < DP_PARTS; ++p) {
            std::string key = std::string("tod_") + kClassNames[c] + "_" + kPartNames[p];
            if (!CFG_DICT_find(dict, key.c_str()))
                continue;
            const char *value = CFG_DICT_query_single(dict, key.c_str());
            if (value)
                set_tod(t, c, p, value);
        }
    }
}

int DAYPART_code_at(const DayPartTable *t, const struct tm *local)
{
    int a = local->tm_hour * 60 + local->tm_min;
    int cls = class_of_weekday(local->tm_wday);
    const int *m = t->minutes[cls];
    const int *code = kCodes[cls];
    // A part includes its start minute and ends before the next one: Monday 11:00 is 660, so the
    // default times give lunch, code 15.
    if (m[DP_BREAK] <= a && a < m[DP_LUNCH])
        return code[DP_BREAK];
    if (m[DP_LUNCH] <= a && a < m[DP_DINNER])
        return code[DP_LUNCH];
    if (m[DP_DINNER] <= a && a < m[DP_CLOSED])
        return code[DP_DINNER];
    // Reached before opening, or when closing falls after midnight. With closing at 24:00 (1440),
    // 05:00 gives closed. With closing at 02:00 (120) and the other times at their defaults, 03:00
    // is closed, while 01:00 and 23:00 fall through to dinner.
    if (m[DP_CLOSED] > 720 || (a <= 720 && a >= m[DP_CLOSED]))
        return code[DP_CLOSED];
    return code[DP_DINNER];
}

int current_daypart(const DayPartTable *t)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return DAYPART_code_at(t, &local);
}
