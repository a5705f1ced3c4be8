/*
 * Keeps pictures on disk as one file per id and replaces them whole. A write fills a hidden
 * temporary in the same directory, syncs it and renames it over the final name, so a reader finds
 * either the old picture or the complete new one. An interrupted write can leave its temporary
 * behind; the next write of that id or one of the two cleaning functions removes it. Cleaning goes
 * by file name pattern, so files named otherwise stay in the directory.
 */
#include "graphic_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "runtime/errlog.h"
#include "runtime/fdwrite.h"

const char GRAPHIC_FILES_DIR[] = "/home/zv/images/vorm";

namespace {

const char TMP_SUFFIX[] = ".jpg.tmp";

std::string picture_name(int64_t id) { return std::to_string((long long)id) + ".jpg"; }
// Id 42 gives ".42.jpg.tmp", the form is_temporary() accepts. The name depends on the id alone, so
// two writes of one id must not overlap.
std::string temporary_name(int64_t id) { return "." + std::to_string((long long)id) + TMP_SUFFIX; }
std::string path_of(const char *dir, const std::string &name) { return std::string(dir) + "/" + name; }

// Length of the run of digits at the start of s.
size_t digits(const char *s)
{
    size_t n = 0;
    while (s[n] >= '0' && s[n] <= '9')
        n++;
    return n;
}

// "." <digits> ".jpg.tmp": what an interrupted write leaves.
int is_temporary(const char *name)
{
    if (name[0] != '.')
        return 0;
    // Needs at least one digit and nothing after the suffix: ".42.jpg.tmp" passes, "..jpg.tmp"
    // does not.
    size_t n = digits(name + 1);
    return n > 0 && strcmp(name + 1 + n, TMP_SUFFIX) == 0;
}

// Removes the entries of dir whose names the filter accepts. 0, or 1 when the directory cannot be read.
int remove_matching(const char *dir, int (*accept)(const char *))
{
    DIR *d = opendir(dir);
    if (!d) {
        ERRLOG_REPORT_ERRNO("opendir(\"%s\") failed.", dir);
        return 1;
    }
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (!accept(e->d_name))
            continue;
        // Goes through the open directory, because d_name is a bare name. A failed removal is
        // logged and the loop goes on, without changing the result.
        if (unlinkat(dirfd(d), e->d_name, 0) != 0)
            ERRLOG_REPORT_ERRNO("unlink(\"%s\") failed.", path_of(dir, e->d_name).c_str());
    }
    if (closedir(d) != 0)
        ERRLOG_REPORT_ERRNO("closedir(\"%s\") failed.", dir);
    return 0;
}

int picture_or_temporary(const char *name) { return GRAPHIC_FILES_is_picture(name) || is_temporary(name); }

// The steps after the temporary is open: write, sync, close, rename. 0, or 1 after logging.
int fill_and_rename(int dfd, int fd, const std::string &tmp, const std::string &final_path, const std::string &name,
                    const void *bytes, size_t n)
{
    // A short count is a failure too. Each path from here on closes fd, so the caller must not
    // close it again.
    if (FDWRITE_all(fd, bytes, n) != (long)n) {
        ERRLOG_REPORT_ERRNO("fwrite(\"%s\") failed.", final_path.c_str());
        close(fd);
        return 1;
    }
    // Has to come before the rename; otherwise a power cut could leave the final name on a file
    // whose data never reached the disk.
    if (fsync(fd) != 0) {
        ERRLOG_REPORT_ERRNO("fsync(\"%s\") failed.", final_path.c_str());
        close(fd);
        return 1;
    }
    if (close(fd) != 0) {
        ERRLOG_REPORT_ERRNO("fclose(\"%s\") failed.", final_path.c_str());
        return 1;
    }
    if (renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
        ERRLOG_REPORT_ERRNO("rename(\"%s\") failed.", final_path.c_str());
        return 1;
    }
    fsync(dfd); // the new name outlives a power cut
    return 0;
}

} // namespace

// "42.jpg" passes; ".jpg" and "42.jpg.tmp" do not.
int GRAPHIC_FILES_is_picture(const char *name)
{
    size_t n = digits(name);
    return n > 0 && strcmp(name + n, ".jpg") == 0;
}

int GRAPHIC_FILES_write(const char *dir, int64_t id, const void *bytes, size_t n)
{
    const std::string name = picture_name(id), tmp = temporary_name(id), final_path = path_of(dir, name);
    // Empty input is refused before the directory is touched, so an existing picture of this id
    // stays. No system call has failed here, so errno is set by hand for the log.
    if (!bytes || n == 0) {
        errno = ENODATA;
        ERRLOG_REPORT_ERRNO("fwrite(\"%s\") failed.", final_path.c_str());
        ERRLOG_REPORT("ERROR: write_file() failed.");
        return 1;
    }
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = -1;
    if (dfd >= 0) {
        unlinkat(dfd, tmp.c_str(), 0); // left by an interrupted write
        // O_EXCL fails on an existing name, which is why the leftover is unlinked first.
        fd = openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("fopen(\"%s\") failed.", final_path.c_str());
        ERRLOG_REPORT("ERROR: write_file() failed.");
        if (dfd >= 0)
            close(dfd);
        return 1;
    }
    int rc = fill_and_rename(dfd, fd, tmp, final_path, name, bytes, n);
    if (rc != 0) {
        // Runs while dfd is still open; the existing picture is left as it was.
        unlinkat(dfd, tmp.c_str(), 0);
        ERRLOG_REPORT("ERROR: write_file() failed.");
    }
    close(dfd);
    return rc;
}

// A file that cannot be removed, even one already gone, is logged and the rest still follow.
void GRAPHIC_FILES_remove(const char *dir, const int64_t *ids, int count)
{
    for (int i = 0; i < count; i++) {
        std::string path = path_of(dir, picture_name(ids[i]));
        if (unlink(path.c_str()) != 0)
            ERRLOG_REPORT_ERRNO("unlink(\"%s\") failed.", path.c_str());
    }
}

int GRAPHIC_FILES_clear(const char *dir) { return remove_matching(dir, picture_or_temporary); }

void GRAPHIC_FILES_remove_temporaries(const char *dir) { remove_matching(dir, is_temporary); }
