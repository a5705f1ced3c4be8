#include "xlator/vdisplay.h"

#include "runtime/errlog.h"
#include "runtime/kwz.h"
#include "xlator/xlator.h"

void VDISPLAY_update(VDISPLAY *d, const char *src, bool name_path, VDISPLAY_PRINT print, const void *screen)
{
    if (!XLATOR_tty_path)
        return;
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

int VDISPLAY_row(FILE *out, const char *row)
{
    char line[128];
    size_t n = 0;
    for (; row[n] && n < sizeof line - 2; n++) {
        unsigned char c = (unsigned char)row[n];
        line[n] = c == '\t' ? ' ' : (c < 0x20 || c > 0x7E) ? '?' : (char)c;
    }
    line[n++] = '\n';
    return fwrite(line, 1, n, out) == n ? 0 : -1;
}

const char *VDISPLAY_escape(const char *text, char *out, size_t size)
{
    size_t n = str_escape_c(out, text, size - 1);
    out[n] = '\0';
    return out;
}
