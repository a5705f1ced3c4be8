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
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/hubstrip.h"
#include "support/hubsys.h"
#include "support/hubtest.h"
#include "xlator/tests/kind_records.h"

class XlatorLane {
public:
    // Starts everything; zvxlator gets args (after "-c <conf>") and reads
    // conf_text as its configuration. False when a part did not come up.
    bool start(const std::vector<std::string> &args, const std::string &conf_text = "consolidate = no\n")
    {
        std::string name = args.size() >= 2 && args[0] == "-p" ? args[1] : "";
        return start_program(ZV_BINARY_DIR "/bin/zvxlator", args, name, conf_text);
    }
    // The same with zvxlator started as program (a link to it), which must
    // register with the hub as name.
    bool start_program(const std::string &program, const std::vector<std::string> &args, const std::string &name,
                       const std::string &conf_text = "consolidate = no\n")
    {
        hub_ = std::make_unique<hubsys::HubProcess>("");
        if (!hub_->ready())
            return false;
        display_ = std::make_unique<hubsys::Peer>(hubsys::Peer::tcp(10162));
        if (display_->fd < 0 || !display_->reg("display", ZV_ID_KOPA, ZV_ID_RPORT))
            return false;
        std::string conf = hub_->dir + "/xlator.conf";
        hubsys::write_text(conf, conf_text);
        std::vector<std::string> argv = {program, "-c", conf};
        argv.insert(argv.end(), args.begin(), args.end());
        if (HUBTEST_spawn(&xlator_, argv) != 0)
            return false;
        if (!hub_->logged("client \"" + name + "\" has registered", 10000))
            return false;
        // Bytes written before the hub accepts the POS wait in the socket.
        pos_ = std::make_unique<hubsys::Peer>(hubsys::Peer::tcp(9162));
        HUBSTRIP_init(&strip_);
        return pos_->fd >= 0;
    }

    ~XlatorLane() { stop(); }

    void pos_write(const std::string &bytes) { pos_->send_bytes(bytes.data(), bytes.size()); }

    // A day-part broadcast, sent through the hub to every client.
    void daypart(int code) { display_->send_frame(hubsys::frame(ZV_MSG_TOD, ZV_ID_TOD, code, nullptr, nullptr, 0)); }

    // The next n order records the display receives (hub broadcasts are
    // skipped); fewer when they do not come within ms.
    std::vector<std::string> records(size_t n, const char *expected_tag = nullptr, int ms = 10000)
    {
        std::vector<std::string> out;
        int64_t end = hubsys::now_ms() + ms;
        while (out.size() < n && hubsys::now_ms() < end) {
            std::vector<uint8_t> f = display_->next_frame((int)(end - hubsys::now_ms()));
            if (f.empty())
                break;
            if (hubsys::header_of(f).type == ZV_MSG_COD)
                out.push_back(record_text(cod_from_frame(f.data(), f.size()), expected_tag));
        }
        return out;
    }

    // The next n bytes zvxlator sent to the POS, hub broadcasts left out.
    std::string pos_replies(size_t n, int ms = 10000)
    {
        int64_t end = hubsys::now_ms() + ms;
        while (replies_.size() < n && hubsys::now_ms() < end) {
            std::string raw = pos_->raw(1, (int)(end - hubsys::now_ms()));
            uint8_t out[1 + HUBSTRIP_HOLD_MAX];
            int kept = HUBSTRIP_feed(&strip_, raw.data(), (int)raw.size(), out);
            replies_.append((const char *)out, (size_t)kept);
        }
        std::string got = replies_.substr(0, n);
        replies_.erase(0, got.size());
        return got;
    }

    // Ends the hub; zvxlator's exit status once its hub link has gone.
    int stop()
    {
        if (!hub_)
            return -1;
        kill(hub_->pid, SIGTERM);
        hub_->wait_exit(15000);
        hub_.reset();
        return xlator_.pid > 0 ? HUBTEST_wait(&xlator_, 10000) : -1;
    }

    hubsys::HubProcess &hub() { return *hub_; }

private:
    std::unique_ptr<hubsys::HubProcess> hub_;
    std::unique_ptr<hubsys::Peer> display_, pos_;
    HUBTEST_PROC xlator_{};
    HUBSTRIP strip_;
    std::string replies_;
};
