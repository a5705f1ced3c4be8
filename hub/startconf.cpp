/*
 * Finds the start lines in configuration text, collects or swaps them, and reads and writes the
 * files involved. HUB_restore_start_lines ties these together: it reads the whole file, lets
 * HUB_replace_start_lines build the new text in memory and hands that to HUB_rewrite_file, which
 * puts it in place by rename, so a failure on the way leaves the old file as it was. File
 * functions log a failure and return -1; the text functions touch no files and share the line test
 * in HUB_is_start_line.
 */
#include "startconf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"

namespace {

// Each line is passed with its newline, and only the last may lack one: "a\nb" gives "a\n" and
// "b". Empty text gives no call, so fn never gets an empty view and may use back().
template <typename Fn> void for_each_line(std::string_view text, Fn fn)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        fn(text.substr(pos, end - pos));
        pos = end;
    }
}

// write may take only part of the bytes, so the written prefix is dropped and the rest tried
// again. On -1 errno is still that of the failed write, and the callers log it before close or
// unlink can change it.
int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

bool HUB_is_start_line(std::string_view line)
{
    std::string key;
    bool leading = true;
    for (char ch : line) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c > 126)
            continue; // the reader drops these, tabs included
        if (leading && c == ' ')
            continue;
        leading = false;
        if (c == ' ' || c == '=' || c == '#')
            break;
        key += static_cast<char>(c);
        // A sixth character already rules the key out: "started=" stops at the "e", while "start =
        // x" breaks at the blank after five characters and matches.
        if (key.size() > 5)
            return false;
    }
    return key == "start";
}

std::string HUB_collect_start_lines(std::string_view conf_text)
{
    std::string out;
    for_each_line(conf_text, [&](std::string_view line) {
        if (!HUB_is_start_line(line))
            return;
        out.append(line);
        // A last line without a newline gets one, so that lines put after it later do not run into
        // it.
        if (line.back() != '\n')
            out += '\n';
    });
    return out;
}

std::string HUB_replace_start_lines(std::string_view conf_text, std::string_view saved_lines)
{
    std::string out;
    bool replaced = false;
    for_each_line(conf_text, [&](std::string_view line) {
        if (!HUB_is_start_line(line)) {
            out.append(line);
            return;
        }
        if (replaced)
            return;
        // Set even when saved_lines is empty, in which case the start lines are simply dropped.
        replaced = true;
        out.append(saved_lines);
    });
    return out;
}

int HUB_read_file(const char *path, std::string *out)
{
    // Non-blocking, so a FIFO in its place cannot hang the hub; only a
    // regular file of a sane size is read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("fopen(\"%s\")", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ERRLOG_REPORT("\"%s\" is not a regular file: not read", path);
        close(fd);
        return -1;
    }
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ERRLOG_REPORT_ERRNO("fgetc(\"%s\")", path);
            close(fd);
            return -1;
        }
        // Tested before appending, so a file of exactly the limit is accepted and *out never grows
        // past it.
        if (out->size() + static_cast<size_t>(n) > CFG_DICT_MAX_FILE_BYTES) {
            ERRLOG_REPORT("\"%s\" is larger than %zu bytes: not read", path, CFG_DICT_MAX_FILE_BYTES);
            out->clear();
            close(fd);
            return -1;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

int HUB_write_private_file(const char *path, std::string_view bytes)
{
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path, flags, 0600);
    if (fd < 0 && errno == EEXIST && unlink(path) == 0)
        fd = open(path, flags, 0600);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("fopen(\"%s\")", path);
        return -1;
    }
    if (write_all(fd, bytes) != 0) {
        ERRLOG_REPORT_ERRNO("fputs(\"%s\")", path);
        close(fd);
        unlink(path);
        return -1;
    }
    close(fd);
    return 0;
}

int HUB_rewrite_file(const char *path, std::string_view bytes)
{
    // Resolved first because rename replaces a link itself: when path is a symlink, the link stays
    // and its target gets the new content.
    char real[PATH_MAX];
    if (!realpath(path, real)) {
        ERRLOG_REPORT_ERRNO("realpath(\"%s\")", path);
        return -1;
    }
    struct stat st;
    if (stat(real, &st) != 0) {
        ERRLOG_REPORT_ERRNO("stat(\"%s\")", real);
        return -1;
    }
    std::string tmp = std::string(real) + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0)
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("fopen(\"%s\")", tmp.c_str());
        return -1;
    }
    bool ok = write_all(fd, bytes) == 0;
    if (!ok)
        ERRLOG_REPORT_ERRNO("fputs(\"%s\")", tmp.c_str());
    // The temporary file is created as 0600 and takes the old mode only once all bytes are in it.
    if (ok && fchmod(fd, st.st_mode & 07777) != 0) {
        ERRLOG_REPORT_ERRNO("fchmod(\"%s\")", tmp.c_str());
        ok = false;
    }
    if (ok && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
        ERRLOG_REPORT_ERRNO("fchown(\"%s\")", tmp.c_str()); // the content matters more than the owner
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // empty or partial file.
    if (ok && fsync(fd) != 0) {
        ERRLOG_REPORT_ERRNO("fsync(\"%s\")", tmp.c_str());
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        ERRLOG_REPORT_ERRNO("fclose(\"%s\")", tmp.c_str());
        ok = false;
    }
    if (ok && rename(tmp.c_str(), real) != 0) {
        ERRLOG_REPORT_ERRNO("rename(\"%s\", \"%s\")", tmp.c_str(), real);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int HUB_restore_start_lines(const char *conf_path, std::string_view saved_lines)
{
    std::string text;
    if (HUB_read_file(conf_path, &text) != 0)
        return -1;
    if (HUB_rewrite_file(conf_path, HUB_replace_start_lines(text, saved_lines)) != 0)
        return -1;
    ERRLOG_REPORT("zv.conf start entries have been restored to values from before front-end update.");
    return 0;
}
