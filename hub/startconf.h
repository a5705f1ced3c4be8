#pragma once
// The start lines of zv.conf: recognising them, saving them at start-up and
// putting them back into the file on /tmp/reload.
#include <string>
#include <string_view>

// True when the configuration reader would take the line's key as "start":
// the line with its non-printing bytes dropped, leading blanks skipped, and
// the key running to the first blank or "=".
bool HUB_is_start_line(std::string_view line);
// Every start line of the text, whole and in order, each ended by a newline.
std::string HUB_collect_start_lines(std::string_view conf_text);
// The text with its start lines replaced by saved_lines at the position of the
// first one; later start lines dropped; a text without start lines is unchanged.
std::string HUB_replace_start_lines(std::string_view conf_text, std::string_view saved_lines);

// Whole file into *out; -1 (logged) on failure, and for a file that is not
// regular or is larger than a configuration file may be.
int HUB_read_file(const char *path, std::string *out);
// Creates path afresh (O_EXCL|O_NOFOLLOW, mode 0600) with the given bytes; a
// stale file of that name is removed first. -1 (logged) on failure.
int HUB_write_private_file(const char *path, std::string_view bytes);
// Replaces the file's content through a temporary file in the same directory
// and rename, keeping its mode and owner. -1 (logged; file untouched) on failure.
int HUB_rewrite_file(const char *path, std::string_view bytes);
// Puts saved_lines in place of the start lines of the configuration file.
int HUB_restore_start_lines(const char *conf_path, std::string_view saved_lines);
