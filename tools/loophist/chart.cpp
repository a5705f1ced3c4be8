/*
 * Sorts durations into bins that widen by a constant factor and draws them as a text chart with a
 * logarithmic count axis. LOOP_addObsv() only counts; HIST_compute() turns the counts into bar
 * heights and has to run between the last duration and HIST_chart(). HIST_scale() supplies the
 * axis from the largest height, and when it returns -1 the scale is left unfilled and cannot be
 * drawn with.
 */
#include "chart.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr int WIDTH = HIST_BINS; // chart columns after the label column
constexpr double MAX_DURATION = 900.0;
constexpr int STATS_COLUMN = 108;

// About 1.0533. Raised to HIST_BINS it gives 901, so the last bin ends at 900 s.
double factor() { return std::pow(MAX_DURATION + 1, 1.0 / HIST_BINS); }

// Upper edge of bin k: F^(k+1) - 1.
double bin_edge(int k) { return std::pow(factor(), k + 1) - 1; }

double bin_width(int k) { return bin_edge(k) - (std::pow(factor(), k) - 1); }

// Writes text into line from column at (of the chart area), growing it as needed.
void put_at(std::string *line, int at, const std::string &text)
{
    // A negative column reaches into the label area; the limit keeps the start from going below 0.
    size_t start = size_t(HIST_LABEL_WIDTH + (at < -HIST_LABEL_WIDTH ? -HIST_LABEL_WIDTH : at));
    if (line->size() < start + text.size())
        line->resize(start + text.size(), ' ');
    line->replace(start, text.size(), text);
}

std::string centred_in_chart(const std::string &text)
{
    std::string line(HIST_LABEL_WIDTH + WIDTH, ' ');
    std::string t = text.substr(0, WIDTH);
    put_at(&line, (WIDTH - int(t.size())) / 2, t);
    return line;
}

std::string stats_text(const char *what, const STATS *s)
{
    char buf[128];
    if (!(s->flags & STATS_COMPUTED_FLG))
        std::snprintf(buf, sizeof buf, "%s:     0   n/a   n/a ", what);
    else
        std::snprintf(buf, sizeof buf, "%s: %5lu %5.1lf %5.1lf ", what, (unsigned long)VEC_count(&s->samples), s->mean,
                      s->stdv);
    return buf;
}

} // namespace

HIST_LOOP *LOOP_constructor(HIST_LOOP *h, LOOP *loop)
{
    // Clears the counters, and has to come before the statistics are set up or it would wipe them.
    std::memset(h, 0, sizeof *h);
    h->loop = loop;
    if (!STATS_constructor(&h->all, HIST_SAMPLES))
        return nullptr;
    if (!STATS_constructor(&h->filtered, HIST_SAMPLES)) {
        STATS_destructor(&h->all);
        return nullptr;
    }
    return h;
}

void LOOP_destructor(HIST_LOOP *h)
{
    STATS_destructor(&h->all);
    STATS_destructor(&h->filtered);
}

int HIST_bin(double d)
{
    // Written as a negated test so that NaN is refused too.
    if (!(d >= 0) || d >= MAX_DURATION)
        return -1;
    double k = std::log(d + 1) / std::log(factor());
    // For 9 s this is ln 10 / ln F = 44.3, so bin 44. The check catches rounding up to 131 just
    // below 900 s.
    return k < HIST_BINS ? int(k) : -1;
}

int LOOP_addObsv(HIST_LOOP *h, double d)
{
    int k = HIST_bin(d);
    if (k >= 0)
        h->all_bins[k]++;
    if (STATS_add(&h->all, d) != 0)
        return 1;
    if (h->loop->driveby <= d && d < h->loop->max_wait) {
        if (k >= 0)
            h->filtered_bins[k]++;
        if (STATS_add(&h->filtered, d) != 0)
            return 1;
    }
    return 0;
}

void HIST_compute(HIST_LOOP *h, bool normalized)
{
    STATS_compute(&h->all);
    STATS_compute(&h->filtered);
    for (int k = 0; k < HIST_BINS; k++) {
        double w = normalized ? bin_width(k) : 1.0;
        h->all_heights[k] = h->all_bins[k] / w;
        h->filtered_heights[k] = h->filtered_bins[k] / w;
    }
}

int HIST_scale(double M, HIST_SCALE *scale)
{
    if (!(M > 0))
        return -1;
    if (M < 2)
        M = 2;
    // The bottom row stands for count 1 (b^s = 2 - 0.5 rounded) and the
    // top row for M: s = ln 2 / ln b with b = (M + 1)^(1/(s + 17)).
    double s = 0, b = 0, change = 0;
    // s and b depend on each other, so they are solved by repetition. Each pass shrinks the error
    // by ln 2 / ln(M + 1), 0.63 at M = 2; at M = 1 that factor is 1 and the loop would not end. M
    // = 100 settles at about s = 3.0 and b = 1.26.
    do {
        b = std::pow(M + 1, 1.0 / (s + HIST_ROWS - 1));
        double next = std::log(2.0) / std::log(b);
        change = std::fabs(next - s);
        s = next;
    } while (change > 1e-6);
    scale->b = b;
    scale->s = s;
    return 0;
}

int HIST_rows(const HIST_SCALE *scale, double h)
{
    double B = std::log(h + 1) / std::log(scale->b);
    // A height of 1 gives B = s and so 1 row; a height of M gives B = s + 17 and so all 18.
    // Heights far below 1 return 0 instead of a negative count.
    return scale->s > B + 1 ? 0 : int(B - scale->s + 1.5);
}

void HIST_title(FILE *out, const char *title) { std::fprintf(out, "%s\n", centred_in_chart(title).c_str()); }

void HIST_chart(FILE *out, const HIST_LOOP *h, const HIST_SCALE *scale, bool normalized)
{
    std::fprintf(out, "\n");
    std::string header(HIST_LABEL_WIDTH, ' ');
    header.append(WIDTH, '_');
    std::string label = std::string(" ") + h->loop->name + (normalized ? " Histogram (normalized) " : " Histogram ");
    label = label.substr(0, WIDTH);
    put_at(&header, (WIDTH - int(label.size())) / 2, label);
    put_at(&header, STATS_COLUMN, "____ count mean  stdv _");
    std::fprintf(out, "%s\n", header.c_str());

    int all_rows[HIST_BINS], filtered_rows[HIST_BINS];
    for (int k = 0; k < HIST_BINS; k++) {
        all_rows[k] = HIST_rows(scale, h->all_heights[k]);
        filtered_rows[k] = HIST_rows(scale, h->filtered_heights[k]);
    }
    for (int r = HIST_ROWS - 1; r >= 0; r--) {
        char prefix[32];
        if (r % 2)
            std::snprintf(prefix, sizeof prefix, "       |");
        else
            std::snprintf(prefix, sizeof prefix, "%6u +", unsigned(std::pow(scale->b, r + scale->s) - 0.5));
        std::string row = prefix;
        // Filtered durations are a part of all, so '#' fills the lower rows and ':' shows the rest
        // above.
        for (int k = 0; k < HIST_BINS; k++)
            row.push_back(r < filtered_rows[k] ? '#' : r < all_rows[k] ? ':' : ' ');
        if (r == HIST_ROWS - 1)
            put_at(&row, STATS_COLUMN, stats_text("all", &h->all));
        else if (r == HIST_ROWS - 2)
            put_at(&row, STATS_COLUMN, stats_text("flt", &h->filtered));
        std::fprintf(out, "%s|\n", row.c_str());
    }

    std::string axis(HIST_LABEL_WIDTH, ' ');
    for (int col = 0; col < WIDTH; col++)
        axis.push_back(col % 10 == 0 ? '+' : '-');
    std::fprintf(out, "%s\n", axis.c_str());

    std::string ticks(HIST_LABEL_WIDTH + WIDTH, ' ');
    for (int k = 0; k < HIST_BINS; k += 10) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", bin_edge(k));
        // Centres the label under its '+'. The first starts one column left of the chart, and
        // 900.0 runs two past its right end, where put_at() grows the line.
        put_at(&ticks, k - int(std::strlen(text)) / 2, text);
    }
    ticks.erase(ticks.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", ticks.c_str());

    std::string caption = centred_in_chart("Duration (seconds)");
    caption.erase(caption.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", caption.c_str());
}
