/*
 * Turns timed POS blocks and detector events into text lines, building each line in memory and
 * writing it with one call. Plain blocks and events keep nothing between calls. The Texas view
 * carries its state from block to block, so a command may span several; that state has to be reset
 * before its first block.
 */
#include "textdump.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "capture.h"

#define AT __FILE_NAME__, __LINE__

namespace {

// Plain ASCII whatever the locale. Quotes and '<' pass unescaped, so a literal "<0x0d>" in the
// data looks the same as a shown carriage return.
bool printable(uint8_t b) { return b >= 0x20 && b < 0x7f; }

void append_time(std::string *line, uint64_t ms)
{
    char buf[48];
    // The padding keeps the fraction readable as milliseconds: 70005 gives "70.005", not "70.5".
    std::snprintf(buf, sizeof buf, "%llu.%03llu", (unsigned long long)(ms / 1000), (unsigned long long)(ms % 1000));
    line->append(buf);
}

void append_hex(std::string *line, uint8_t b)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "<0x%02x>", b);
    line->append(buf);
}

int put(FILE *out, const std::string &line)
{
    return std::fwrite(line.data(), 1, line.size(), out) == line.size() ? 0 : -1;
}

int print_command(FILE *out, FILE *messages, const TEXTDUMP_TEXAS *t)
{
    std::string line;
    append_time(&line, t->start_ms);
    line.append(" POS cmd: \"");
    // Taken by length, since the gathered bytes need not end in a NUL.
    line.append(t->command, t->length);
    line.append("\"\n");
    if (put(out, line) != 0) {
        std::fprintf(messages, "%s:%d fprintf() failed: %s\n", AT, strerror(errno));
        return -1;
    }
    return 0;
}

// Appends one byte of a command as it is shown.
void append_command_byte(TEXTDUMP_TEXAS *t, uint8_t b)
{
    if (b == '\n') {
        std::memcpy(t->command + t->length, "\n\t\t\t", 4);
        t->length += 4;
    } else if (printable(b)) {
        t->command[t->length++] = char(b);
    } else {
        t->length += size_t(std::snprintf(t->command + t->length, 7, "<0x%02x>", b));
    }
}

} // namespace

void TEXTDUMP_texas_reset(TEXTDUMP_TEXAS *t)
{
    t->length = 0;
    t->in_command = 0;
    t->start_ms = 0;
    t->command[0] = '\0';
}

int TEXTDUMP_pos(FILE *out, uint64_t ms, const uint8_t *data, size_t n)
{
    std::string line;
    line.reserve(16 + n * 2);
    append_time(&line, ms);
    line.append(" '");
    for (size_t i = 0; i < n; i++) {
        if (printable(data[i]))
            line.push_back(char(data[i]));
        else
            append_hex(&line, data[i]);
    }
    line.append("'\n");
    return put(out, line);
}

int TEXTDUMP_event(FILE *out, uint64_t ms, uint32_t code)
{
    std::string line;
    append_time(&line, ms);
    line.append(" Event: ");
    line.append(CAPTURE_event_name(code));
    line.push_back('\n');
    return put(out, line);
}

int TEXTDUMP_texas(FILE *out, FILE *messages, TEXTDUMP_TEXAS *t, uint64_t ms, const uint8_t *data, size_t n)
{
    int rc = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = data[i];
        if (b >= 1 && b <= 4) {
            // A start byte also closes a command still open. After an end byte the length is 0, so
            // a second one prints nothing.
            if (t->length > 0 && print_command(out, messages, t) != 0)
                rc = -1;
            t->length = 0;
            // A command begun in a block at 2000 and ended in one at 2500 is printed as 2.000.
            t->start_ms = ms;
            t->in_command = b == 1 || b == 2;
        } else if (t->in_command) {
            // The longest form of a byte is 6 characters, a newline 4.
            if (t->length + 8 > TEXTDUMP_COMMAND_MAX - 1) {
                // Reached from length 4088 on; at 4087 the longest write, 6 characters and a NUL,
                // still ends at index 4093.
                std::fprintf(messages, "%s:%d buffer overflow.\n", AT);
                break;
            }
            append_command_byte(t, b);
        } else {
            std::string line;
            append_time(&line, ms);
            line.append(" Warning: skipping character ");
            char buf[16];
            if (printable(b))
                std::snprintf(buf, sizeof buf, "'%c'\n", b);
            else
                std::snprintf(buf, sizeof buf, "0x%02x\n", b);
            line.append(buf);
            if (put(out, line) != 0)
                rc = -1;
        }
    }
    std::fflush(out);
    return rc;
}
