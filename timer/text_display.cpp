/*
 * Draws the state of the lane as one terminal frame and passes it to an output that may be slow or
 * unread. TEXT_DISPLAY_show first finishes the previous frame, then has TEXT_DISPLAY_redraw render
 * a new one into memory and starts writing it. TEXT_DISPLAY_set_output picks the way of writing
 * that write_some follows, and frame and written carry an unfinished frame from one call to the
 * next.
 */
#include "text_display.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msg.h"

// Shared by every display and advanced only when a frame is drawn, so dropped frames leave no gap
// in the numbers.
static unsigned redraw_count;

static void close_output(TEXT_DISPLAY *d)
{
    // Only a descriptor opened here is closed; standard output and the caller's own stay open.
    if (d->own_fd && d->fd >= 0)
        close(d->fd);
    d->own_fd = 0;
    d->fd = -1;
}

// For a display that owns no descriptor yet: own_fd is cleared without closing anything. Standard
// output starts in the polled mode, with both mode flags 0.
TEXT_DISPLAY *TEXT_DISPLAY_create(TEXT_DISPLAY *d, STATION_GROUP *group, LOOP_SET *loops, DAYSEG_DICT *dayparts)
{
    if (!d)
        return nullptr;
    d->group = group;
    d->loops = loops;
    d->dayparts = dayparts;
    d->fd = STDOUT_FILENO;
    d->own_fd = d->is_socket = d->nonblocking = 0;
    d->frame.clear();
    d->written = 0;
    d->dropped = 0;
    return d;
}

TEXT_DISPLAY *TEXT_DISPLAY_destructor(TEXT_DISPLAY *d)
{
    if (d)
        close_output(d);
    return d;
}

// The frame in progress is kept, so its unwritten rest goes to the new output. If fstat or the
// reopening fails, fd is used as given and polled before each write.
void TEXT_DISPLAY_set_output(TEXT_DISPLAY *d, int fd)
{
    close_output(d);
    d->fd = fd;
    d->is_socket = d->nonblocking = 0;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        d->is_socket = 1;
    } else if (S_ISREG(st.st_mode)) {
        d->nonblocking = 1; // a file takes every write at once
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        char path[40];
        // Opening through /proc makes a new file description with its own O_NONBLOCK flag; a dup
        // would share the flag with the original.
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            d->fd = own;
            d->own_fd = d->nonblocking = 1;
        }
    }
}

// Writes what it can of the frame now; true once the whole frame is out (or
// lost to an output error).
static bool write_some(TEXT_DISPLAY *d)
{
    while (d->written < d->frame.size()) {
        const char *p = d->frame.data() + d->written;
        size_t n = d->frame.size() - d->written;
        ssize_t w;
        if (d->is_socket) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error, handled below, instead of a
            // SIGPIPE that could end the process.
            w = send(d->fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            pollfd pf = {d->fd, POLLOUT, 0};
            if (!d->nonblocking && (poll(&pf, 1, 0) != 1 || !(pf.revents & POLLOUT)))
                return false;
            w = write(d->fd, p, n);
        }
        if (w > 0) {
            d->written += (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else {
            // Marking the frame as fully written lets the next redraw start a new one instead of
            // retrying this one.
            d->written = d->frame.size(); // an output error: the frame is given up
        }
    }
    return true;
}

void TEXT_DISPLAY_show(TEXT_DISPLAY *d)
{
    if (!write_some(d)) {
        // dropped is not reset when the reader catches up, so a later stall is counted but not
        // logged again.
        if (d->dropped++ == 0)
            MSG_print("Text display output is not being read; frames are dropped until it is.");
        return;
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (!out)
        return;
    TEXT_DISPLAY_redraw(d, out);
    // buf and len are final only once the stream is closed, so this must come before the copy; the
    // buffer is then ours to free.
    fclose(out);
    d->frame.assign(buf, len);
    free(buf);
    d->written = 0;
    write_some(d);
}

void TEXT_DISPLAY_redraw(TEXT_DISPLAY *d, FILE *out)
{
    fprintf(out, "\33[2J\33[;H");
    fprintf(out, "Display Update %u\n", redraw_count++);
    const DAYSEG *seg = DAYSEG_DICT_lookup(d->dayparts, (time_t)TIMER_whole_secs(TIMER_wall_now()));
    for (unsigned loop = 1; loop <= 4; loop++) {
        if (LOOP_SET_is_on(d->loops, loop))
            fprintf(out, " \33[7mL%u\33[m", loop);
        else
            fprintf(out, " L%u", loop);
    }
    fputc('\n', out);
    TIMER_usec t;
    int r = STATION_GROUP_current_time(d->group, &t);
    // t is used only when a time was returned. For example, 75400000 microseconds give 75 seconds,
    // shown as 1:15.
    unsigned secs = r >= 0 ? (unsigned)TIMER_whole_secs(t) : 0;
    if (r == 0) {
        // Without a day part for the current time, seg is null and the time is shown in green.
        fputs(DAYSEG_ansi_colour(seg ? DAYSEG_colour_current(seg, t) : DAYSEG_GREEN), out);
        fprintf(out, "Current vehicle time= %u:%02u\n\033[m", secs / 60, secs % 60);
    } else if (r == 1) {
        fprintf(out, "Current vehicle time= %u:%02u *\n", secs / 60, secs % 60);
    } else {
        fprintf(out, "Current vehicle time= --:--\n");
    }
    STATION_GROUP_print(d->group, out, seg);
    fflush(out);
}
