#pragma once
// A POS-kind object in the test's own thread, wired to a capturing hub link:
// bytes in, records and POS replies out; the kind's rebuild timers run while
// the test pumps the thread's event server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "support/pump.h"
#include "xlator/postables.h"
#include "xlator/tests/kind_records.h"

class KindHarness {
public:
    explicit KindHarness(XLATOR_create_fn create, const char *consolidate = "no", const char *expected_tag = nullptr)
        : tag_(expected_tag)
    {
        static EVENTSRV *srv = ITC_initialize();
        (void)srv;
        xl_ = create(nullptr);
        CFG_DICT cfg;
        CFG_DICT_constructor_nofile(&cfg);
        if (consolidate)
            CFG_DICT_add(&cfg, "consolidate", 11, consolidate);
        XLATOR_initialize(xl_, &cfg);
        CFG_DICT_destructor(&cfg);
    }
    ~KindHarness() { free(XLATOR_destroy(xl_)); }
    KindHarness(const KindHarness &) = delete;
    KindHarness &operator=(const KindHarness &) = delete;

    int feed(const std::string &bytes)
    {
        return XLATOR_processMsg(xl_, (const uint8_t *)bytes.data(), (int)bytes.size(), link_.hub());
    }
    // Feeds one byte at a time.
    void feed_bytewise(const std::string &bytes)
    {
        for (char c : bytes)
            feed(std::string(1, c));
    }
    // Feeds in debug mode and returns what was logged meanwhile, each line
    // without the program name and source position.
    std::vector<std::string> feed_logged(const std::string &bytes, int *result = nullptr)
    {
        int r = 0;
        std::vector<std::string> log = logged([&] { r = feed(bytes); });
        if (result)
            *result = r;
        return log;
    }
    // Runs what in debug mode and returns what was logged meanwhile.
    static std::vector<std::string> logged(const std::function<void()> &what)
    {
        debug_mode = 1;
        testing::internal::CaptureStderr();
        what();
        std::string err = testing::internal::GetCapturedStderr();
        debug_mode = 0;
        return log_lines(err);
    }
    // The log lines of err, each without "<program>: <source>:<line> ".
    static std::vector<std::string> log_lines(const std::string &err)
    {
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < err.size()) {
            size_t end = err.find('\n', pos);
            if (end == std::string::npos)
                end = err.size();
            std::string line = err.substr(pos, end - pos);
            size_t program = line.find(": "), position = line.find(' ', program + 2);
            if (program != std::string::npos && position != std::string::npos)
                line.erase(0, position + 1);
            lines.push_back(line);
            pos = end + 1;
        }
        return lines;
    }

    // Everything sent so far that was not taken yet.
    std::vector<std::string> take()
    {
        for (const std::string &r : record_texts(link_.take(), tag_))
            got_.push_back(r);
        std::vector<std::string> out;
        out.swap(got_);
        return out;
    }
    // Runs the event server until n records are waiting (or 10 s passed),
    // then takes them all.
    std::vector<std::string> take_after_timers(size_t n)
    {
        ZVTEST_pump_until([&] {
            for (const std::string &r : record_texts(link_.take(), tag_))
                got_.push_back(r);
            return got_.size() >= n;
        });
        return take();
    }
    CodLink &link() { return link_; }

private:
    XLATOR *xl_;
    CodLink link_;
    const char *tag_;
    std::vector<std::string> got_;
};

// The ERROR and WARNING lines of a log.
inline std::vector<std::string> problems(const std::vector<std::string> &log)
{
    std::vector<std::string> out;
    for (const std::string &l : log)
        if (l.find("ERROR") != std::string::npos || l.find("WARNING") != std::string::npos ||
            l.find("failed") != std::string::npos || l.find("too short") != std::string::npos ||
            l.find("overflow") != std::string::npos || l.find("Unrecognized") != std::string::npos ||
            l.find("libxml2") != std::string::npos)
            out.push_back(l);
    return out;
}

// "<source>:<line> <text>": the form of a message that names its own place.
inline bool placed_message(const std::string &line, const std::string &source, const std::string &text)
{
    size_t digits = source.size() + 1;
    if (line.compare(0, digits, source + ":") != 0)
        return false;
    size_t end = line.find_first_not_of("0123456789", digits);
    return end != std::string::npos && end > digits && line.substr(end) == " " + text;
}
