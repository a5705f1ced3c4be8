/*
 * Draws an emulated text display on a terminal path and decodes the positions in the commands that
 * change it. VDISPLAY_write_at and VDISPLAY_erase turn a command's digits into numbers through
 * VDISPLAY_field, and VDISPLAY_report logs the ones it rejects. The caller owns the character
 * grid; VDISPLAY_update hands it to a print callback, which can do its work with VDISPLAY_print.
 */
#include "xlator/vdisplay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/kwz.h"
#include "xlator/xlator.h"

void VDISPLAY_update(VDISPLAY *d, const char *src, bool name_path, VDISPLAY_PRINT print, const void *screen)
{
    if (!XLATOR_tty_path)
        return;
    // The stream is opened at the first update and kept in d, so later updates redraw without
    // opening the path again.
    if (!d->out) {
        d->out = fopen(XLATOR_tty_path, "w");
        if (!d->out) {
            if (name_path)
                ERRLOG_report_errno_at(src, __LINE__, "fopen(\"%s\")", XLATOR_tty_path);
            else
                ERRLOG_report_errno_at(src, __LINE__, "fopen()");
            return;
        }
    }
    fputs("\033[2J\033[1;1H", d->out);
    print(screen, d->out);
    fflush(d->out);
}

int VDISPLAY_print(const char *src, FILE *out, const char *header, const char *screen, size_t stride, unsigned rows)
{
    bool ok = fputs(header, out) != EOF;
    char line[128];
    for (unsigned r = 0; ok && r < rows; r++) {
        const char *row = screen + r * stride;
        size_t n = 0;
        // A row ends at its NUL or after 126 characters, which leaves room in the 128-byte line
        // for the newline added below.
        for (; row[n] && n < sizeof line - 2; n++) {
            unsigned char c = (unsigned char)row[n];
            line[n] = c == '\t' ? ' ' : (c < 0x20 || c > 0x7E) ? '?' : (char)c;
        }
        line[n++] = '\n';
        ok = fwrite(line, 1, n, out) == n;
    }
    if (!ok) {
        ERRLOG_report_errno_at(src, __LINE__, "fprintf() failed");
        return 1;
    }
    return 0;
}

bool VDISPLAY_field(const char *two, unsigned long *out)
{
    char text[3] = {0, 0, 0};
    strncpy(text, two, 2);
    char *end;
    errno = 0;
    *out = strtoul(text, &end, 10);
    // The number must reach the end of the field: "07" gives 7, while "7x", "7 " and an empty
    // field are refused. *out is written even then.
    return end != text && *end == '\0' && errno == 0;
}

int VDISPLAY_write_at(const char *src, const char *cmd, unsigned long *row, unsigned long *col)
{
    if (strlen(cmd) < 5) {
        ERRLOG_report_at(src, __LINE__, "Write command is too short.");
        return -1;
    }
    // cmd[0] is the command letter, so "W0512Hi" gives row 5, column 12 and the text "Hi" at cmd +
    // 5. No screen size is known here, so the range is not checked.
    char rr[3] = {cmd[1], cmd[2], 0}, cc[3] = {cmd[3], cmd[4], 0};
    if (!VDISPLAY_field(rr, row)) {
        VDISPLAY_report(src, __LINE__, "Invalid row specifier: \"%s\", txt= \"%s\"", rr, cmd + 5);
        return -1;
    }
    if (!VDISPLAY_field(cc, col)) {
        VDISPLAY_report(src, __LINE__, "Invalid column specifier: \"%s\", txt= \"%s\"", cc, cmd + 5);
        return -1;
    }
    return 0;
}

int VDISPLAY_erase(const char *src, const char *cmd, char *screen, size_t stride, unsigned rows, unsigned cols,
                   uint32_t *row, uint32_t *col)
{
    if (strlen(cmd) < 3) {
        ERRLOG_report_at(src, __LINE__, "Erase command is too short.");
        return -1;
    }
    char rr[3] = {cmd[1], cmd[2], 0};
    unsigned long r;
    if (!VDISPLAY_field(rr, &r)) {
        VDISPLAY_report(src, __LINE__, "Invalid row specifier: \"%s\"", rr);
        return -1;
    }
    *row = VDISPLAY_index(r);
    *col = 0;
    // r is 1-based, so with 4 rows "04" gives index 3 and "05" is refused. row and col are already
    // set by then.
    if (r > rows) {
        ERRLOG_report_at(src, __LINE__, "index out of range, (row= %u)", *row);
        return -1;
    }
    // Exactly cols blanks are written, so bytes between cols and stride, such as a terminating
    // NUL, stay as they are.
    memset(screen + *row * stride, ' ', cols);
    return 0;
}

void VDISPLAY_report(const char *src, int line, const char *format, const char *a, const char *b)
{
    char ea[520], eb[520];
    size_t n = str_escape_c(ea, a, sizeof ea - 1);
    ea[n] = '\0';
    if (b) {
        n = str_escape_c(eb, b, sizeof eb - 1);
        eb[n] = '\0';
        ERRLOG_report_at(src, line, format, ea, eb);
    } else {
        ERRLOG_report_at(src, line, format, ea);
    }
}
