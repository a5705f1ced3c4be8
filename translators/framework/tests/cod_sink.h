// Test helper: points the hub link of the framework at a socket pair and
// decodes what the order model sends, one line per record:
// "<kind> o<order_no> i<item_id> q<qty> p<price> <mnemonic>".
#pragma once

#include "runtime/itc.h"
#include "runtime/zvmsg.h"
#include "translators/framework/skeleton.h"

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct CodSink {
    int sv[2] = {-1, -1};
    std::vector<std::string> frames;
    FRAMER *framer = nullptr;
    ZVCLIENT link;

    CodSink()
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        if (!thread_eventsrv.constructed)
            ITC_initialize();
        ZVCLIENT_CONF conf = {};
        conf.tx_max = 1 << 22;
        xlt_hub = ZVCLIENT_attach(&link, sv[0], &conf);
        framer = zv_io_open_ctx(
            512,
            [](void *u, const unsigned char *f, int n) {
                static_cast<CodSink *>(u)->frames.emplace_back(reinterpret_cast<const char *>(f), size_t(n));
            },
            this);
    }
    ~CodSink()
    {
        if (xlt_hub)
            ZVCLIENT_destructor(&link);
        xlt_hub = nullptr;
        FRAMER_destructor(framer);
        close(sv[1]);
    }
    // Whole frames sent since the last call.
    std::vector<std::string> take_frames()
    {
        char buf[65536];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof buf)) > 0)
            FRAMER_feed(framer, buf, int(n));
        std::vector<std::string> out;
        out.swap(frames);
        return out;
    }
    // COD records sent since the last call, as text lines.
    std::vector<std::string> take()
    {
        std::vector<std::string> lines;
        for (auto &f : take_frames()) {
            ZV_HDR h;
            const uint8_t *data;
            ZV_COD c;
            if (zvwire_frame_decode(reinterpret_cast<const uint8_t *>(f.data()), f.size(), &h, &data) != 0 ||
                h.type != ZV_MSG_COD || zvwire_cod_decode(data, size_t(h.len), &c) != 0) {
                lines.push_back("?");
                continue;
            }
            lines.push_back(std::to_string(c.type) + " o" + std::to_string(c.order_no) + " i" +
                            std::to_string(c.item_id) + " q" + std::to_string(c.qty) + " p" + std::to_string(c.price) +
                            " " + c.mnemonic);
        }
        return lines;
    }
};
