#pragma once
// A lane for byte-level tests of a POS kind through the real hub, inside the
// test's private namespace: zvserver, a display registered for order records,
// zvxlator for the kind, and a POS client on the hub's raw POS port.
//
//   XlatorLane lane;
//   ASSERT_TRUE(lane.start({"-p", "focus"}));
//   lane.pos_write(bytes);
//   lane.records(3)      // the next 3 order records at the display, as text
//   lane.pos_replies(1)  // the next byte the POS received from zvxlator
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/hubstrip.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "xlator/tests/kind_records.h"

class XlatorLane {
public:
    // Starts everything; zvxlator gets args (after "-c <conf>") and reads
    // conf_text as its configuration. False when a part did not come up.
    bool start(const std::vector<std::string> &args, const std::string &conf_text = "consolidate = no\n")
    {
        std::string name = args.size() >= 2 && args[0] == "-p" ? args[1] : "";
        return start_program(ZVTEST_program("zvxlator"), args, name, conf_text);
    }
    // The same with zvxlator started as program (a link to it), which must
    // register with the hub as name.
    bool start_program(const std::string &program, const std::vector<std::string> &args, const std::string &name,
                       const std::string &conf_text = "consolidate = no\n")
    {
        if (HUBTEST_hub_start(&hub_, "") != 0 || !HUBTEST_hub_ready(&hub_))
            return false;
        if (HUBTEST_peer_tcp(&display_, 10162) != 0 ||
            HUBTEST_register(&display_, "display", ZV_ID_KOPA, ZV_ID_RPORT) != 0 ||
            !HUBTEST_hub_registered(&hub_, "display"))
            return false;
        std::string conf = hub_.dir + "/xlator.conf";
        if (TESTFILE_write(conf, conf_text) != 0)
            return false;
        std::vector<std::string> argv = {program, "-c", conf};
        argv.insert(argv.end(), args.begin(), args.end());
        if (CHILD_start(&xlator_, argv, {.merge_stderr = true}) != 0 || !HUBTEST_hub_registered(&hub_, name, 10000))
            return false;
        // Bytes written before the hub accepts the POS wait in the socket.
        HUBSTRIP_init(&strip_);
        return HUBTEST_peer_tcp(&pos_, 9162) == 0;
    }

    void pos_write(const std::string &bytes) { HUBTEST_send(&pos_, bytes); }

    // A day-part broadcast, sent through the hub to every client.
    void daypart(int code) { HUBTEST_send(&display_, HUBTEST_frame(ZV_MSG_TOD, ZV_ID_TOD, code, nullptr)); }

    // The next n order records the display receives (hub broadcasts are
    // skipped); fewer when they do not come within ms.
    std::vector<std::string> records(size_t n, const char *expected_tag = nullptr, int ms = 10000)
    {
        std::vector<std::string> out;
        int64_t end = TESTCLOCK_now_ms() + ms;
        std::string f;
        while (out.size() < n && HUBTEST_read_raw(&display_, &f, left(end)) == 0) {
            display_.raw.clear(); // only its frames are looked at
            if (HUBTEST_header(f).type == ZV_MSG_COD)
                out.push_back(record_text(cod_from_frame((const uint8_t *)f.data(), f.size()), expected_tag));
        }
        return out;
    }

    // The next n bytes zvxlator sent to the POS, hub broadcasts left out.
    std::string pos_replies(size_t n, int ms = 10000)
    {
        int64_t end = TESTCLOCK_now_ms() + ms;
        while (replies_.size() < n && TESTCLOCK_now_ms() < end) {
            std::string raw = HUBTEST_read_bytes(&pos_, 1, left(end));
            uint8_t out[1 + HUBSTRIP_HOLD_MAX];
            int kept = HUBSTRIP_feed(&strip_, raw.data(), (int)raw.size(), out);
            replies_.append((const char *)out, (size_t)kept);
        }
        pos_.frames.clear(); // the broadcasts, read as frames too
        std::string got = replies_.substr(0, n);
        replies_.erase(0, got.size());
        return got;
    }

    // Ends the hub; zvxlator's exit status once its hub link has gone.
    int stop()
    {
        if (hub_.proc.pid <= 0)
            return -1;
        CHILD_stop(&hub_.proc, 15000);
        return xlator_.pid > 0 ? CHILD_wait(&xlator_, 10000) : -1;
    }

private:
    static int left(int64_t end) { return int(std::max<int64_t>(0, end - TESTCLOCK_now_ms())); }

    // Declared in this order so that zvxlator goes before the hub.
    HUBTEST_HUB hub_;
    HUBTEST_PEER display_, pos_;
    CHILD xlator_;
    HUBSTRIP strip_;
    std::string replies_;
};
