#pragma once
// Test side of the translator's hub link: a socket pair whose far end
// collects the COD frames the order model sends, decoded field by field.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/itc.h"
#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

struct SentCod {
    int32_t flags;
    std::string tag;
    ZV_COD cod;
    std::string reply; // the data of a reply to the POS (type 10)
};

// One line of the expected output: kind, order, flags, qty, price, text, tag.
struct CodRow {
    int32_t kind, order_no, flags, qty, price;
    const char *text;
    const char *tag;
};

// Decodes one whole COD frame, or a reply to the POS (reply set); any other
// frame is tagged "BAD FRAME".
inline SentCod cod_from_frame(const uint8_t *frame, size_t size)
{
    ZV_HDR h;
    const uint8_t *data;
    SentCod s{};
    if (zvwire_frame_decode(frame, size, &h, &data) == 0 && h.type == ZV_MSG_POS_REPLY && h.id == ZV_ID_RPORT) {
        char tag[ZV_TAG_SIZE + 1];
        s.flags = h.flags;
        s.tag = zvwire_tag_text(&h, tag);
        s.reply.assign((const char *)data, (size_t)h.len);
    } else if (zvwire_frame_decode(frame, size, &h, &data) != 0 || h.type != ZV_MSG_COD || h.id != ZV_ID_RPORT ||
               zvwire_cod_decode(data, h.len, &s.cod) != 0) {
        s.tag = "BAD FRAME";
    } else {
        char tag[ZV_TAG_SIZE + 1];
        s.flags = h.flags;
        s.tag = zvwire_tag_text(&h, tag);
    }
    return s;
}

class CodLink {
public:
    CodLink()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            fds_[0] = fds_[1] = -1;
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        if (!thread_eventsrv.constructed)
            ITC_initialize();
        ZVCLIENT_CONF conf = {};
        conf.on_lost = ZVCLIENT_RETRY;
        if (fds_[0] >= 0 && ZVCLIENT_attach(&hub_, fds_[0], &conf))
            attached_ = true;
        fds_[0] = -1; // the link owns it now
    }
    ~CodLink()
    {
        if (attached_)
            ZVCLIENT_destructor(&hub_);
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    ZVCLIENT *hub() { return attached_ ? &hub_ : nullptr; }
    void close_peer()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }

    // Every frame sent since the last call; a frame that is not a whole COD
    // message is returned with tag "BAD FRAME".
    std::vector<SentCod> take()
    {
        std::vector<SentCod> out;
        for (const std::string &f : take_frames())
            out.push_back(cod_from_frame((const uint8_t *)f.data(), f.size()));
        return out;
    }
    // The same as whole frames, whatever their type.
    std::vector<std::string> take_frames()
    {
        uint8_t chunk[4096];
        ssize_t n;
        while ((n = read(fds_[1], chunk, sizeof chunk)) > 0)
            pending_.append((const char *)chunk, n);
        std::vector<std::string> out;
        while (pending_.size() >= ZV_FRAME_OVERHEAD) {
            int32_t len = zvwire_get_i32((const uint8_t *)pending_.data() + ZV_FRAME_LEN_OFFSET);
            size_t size = zvwire_frame_size(len);
            if (size == 0 || pending_.size() < size)
                break;
            out.push_back(pending_.substr(0, size));
            pending_.erase(0, size);
        }
        return out;
    }

private:
    int fds_[2];
    ZVCLIENT hub_;
    bool attached_ = false;
    std::string pending_;
};

// Text of a record sequence, one line per record, for readable comparisons.
inline std::string cod_text(const SentCod &s)
{
    char line[256];
    snprintf(line, sizeof line,
             "kind=%d order=%d flags=%d qty=%d price=%d text=\"%s\" tag=%s item=%d dpy=%d fam=%d up=%g", s.cod.type,
             s.cod.order_no, s.flags, s.cod.qty, s.cod.price, s.cod.mnemonic, s.tag.c_str(), s.cod.item_id,
             s.cod.display_id, s.cod.family, (double)s.cod.uprice);
    return line;
}

inline std::string cod_text(const CodRow &r)
{
    char line[256];
    snprintf(line, sizeof line, "kind=%d order=%d flags=%d qty=%d price=%d text=\"%s\" tag=%s item=0 dpy=0 fam=0 up=0",
             r.kind, r.order_no, r.flags, r.qty, r.price, r.text ? r.text : "", r.tag);
    return line;
}

inline std::vector<std::string> cod_texts(const std::vector<SentCod> &sent)
{
    std::vector<std::string> v;
    for (const SentCod &s : sent)
        v.push_back(cod_text(s));
    return v;
}

inline std::vector<std::string> cod_texts(const std::vector<CodRow> &rows)
{
    std::vector<std::string> v;
    for (const CodRow &r : rows)
        v.push_back(cod_text(r));
    return v;
}
