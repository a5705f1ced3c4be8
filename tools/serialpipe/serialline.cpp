/*
 * Turns text such as 9600-8N1 into checked serial settings and opens a device with them.
 * SERIALLINE_open does not repeat the checks of SERIALLINE_parse; it adds its own flags and logs
 * the step that failed.
 */
#include "serialline.h"

#include <cstdio>

#include "runtime/errlog.h"

int SERIALLINE_parse(const char *text, SERIAL_SETTINGS *params)
{
    // Filled in locally, so the caller's settings stay untouched unless every field is accepted.
    // For "4800-8N" sscanf converts three fields, which is reported as incomplete and not as
    // refused.
    SERIAL_SETTINGS p = {};
    if (std::sscanf(text, "%ld-%d%c%d", &p.baud, &p.data_bits, &p.parity, &p.stop_bits) != 4)
        return SERIALLINE_INCOMPLETE;
    bool ok = SERIAL_speed_known(p.baud) && (p.data_bits == 7 || p.data_bits == 8) &&
              (p.parity == 'N' || p.parity == 'E' || p.parity == 'O') && (p.stop_bits == 1 || p.stop_bits == 2);
    if (!ok)
        return SERIALLINE_REFUSED;
    *params = p;
    return SERIALLINE_OK;
}

int SERIALLINE_open(const char *path, const SERIAL_SETTINGS *params)
{
    // A three-wire POS link: modem lines ignored, no flow control. The line
    // is opened again after a hang-up; what it held meanwhile goes on.
    SERIAL_SETTINGS line = *params;
    // Set on the copy, because the caller's settings are const and are used again at each
    // reopening.
    line.flags |= SERIAL_FLOW_OFF | SERIAL_KEEP_INPUT;
    int failed = 0;
    int fd = SERIAL_open(path, &line, &failed);
    if (fd >= 0)
        return fd;
    switch (failed) {
    case SERIAL_STEP_OPEN:
        ERRLOG_REPORT_ERRNO("open(\"%s\") failed", path);
        break;
    case SERIAL_STEP_GETATTR:
        ERRLOG_REPORT_ERRNO("tcgetattr() failed");
        break;
    case SERIAL_STEP_ISPEED:
        ERRLOG_REPORT_ERRNO("cfsetispeed() failed");
        break;
    case SERIAL_STEP_OSPEED:
        ERRLOG_REPORT_ERRNO("cfsetospeed() failed");
        break;
    default:
        ERRLOG_REPORT_ERRNO("tcsetattr() failed");
        break;
    }
    return -1;
}
