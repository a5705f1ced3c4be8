#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hub.h"
#include "runtime/errlog.h"
#include "runtime/zvmsg.h"

namespace {

struct BitName {
    int32_t bit;
    const char *name;
};
const BitName kBitNames[] = {
    {ZV_ID_KOPA, "ZV_ID_KOPA"},   {ZV_ID_STATS, "ZV_ID_STATS"},       {ZV_ID_TRIP, "ZV_ID_TRIP"},
    {ZV_ID_RPORT, "ZV_ID_RPORT"}, {ZV_ID_TEST, "ZV_ID_TEST"},         {ZV_ID_TOD, "ZV_ID_TOD"},
    {ZV_ID_ORX, "ZV_ID_ORX"},     {ZV_ID_DATABASE, "ZV_ID_DATABASE"}, {ZV_POS_DATA, "ZV_POS_DATA"},
};

const char *bit_name(int32_t bit)
{
    for (const auto &b : kBitNames)
        if (b.bit == bit)
            return b.name;
    return "Unknown_ID";
}

// POS reply bytes, one log message per byte, a line break after every 81.
void print_pos_bytes(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] >= 32 && bytes[i] <= 126)
            ERRLOG_REPORT("%c", bytes[i]);
        else
            ERRLOG_REPORT("(%02x)", bytes[i]);
        if ((i + 1) % 81 == 0)
            ERRLOG_REPORT("\n");
    }
}

void send_to_everyone(Hub *hub, const uint8_t *frame, size_t len, const char *label)
{
    for (HubClient *c : hub->clients) {
        if (c->dead)
            continue;
        size_t n = HUB_send(hub, c, frame, len);
        if (n)
            ERRLOG_REPORT("Sent %i bytes (%s): %s\n", static_cast<int>(n), label,
                          HUB_label(c->name, sizeof c->name).c_str());
    }
}

void send_daypart(Hub *hub, HubClient *to, int code, const char *tag)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_TOD, ZV_ID_TOD, code, 0, tag);
    uint8_t frame[ZV_FRAME_OVERHEAD];
    long n = zvwire_frame_encode(&h, nullptr, frame, sizeof frame);
    if (n <= 0)
        return;
    if (to)
        HUB_send(hub, to, frame, static_cast<size_t>(n));
    else
        route_zvmsg(hub, frame, static_cast<size_t>(n));
}

// Kinds of refusal, each logged once per client.
enum : unsigned {
    REFUSED_CONTROL = 1,
    REFUSED_REMOTE_FRAME = 2,
    REFUSED_REMOTE_NAME = 4,
    REFUSED_REMOTE_BITS = 8,
};

void log_refusal(HubClient *c, unsigned kind, const std::string &what, const char *why)
{
    if (c->refusals_logged & kind)
        return;
    c->refusals_logged |= kind;
    ERRLOG_REPORT("%s from client %s at %s refused: %s (not logged again for this client)", what.c_str(),
                  HUB_client_name(c).c_str(), HUB_peer_text(c->peer).c_str(), why);
}

std::string type_text(const ZV_HDR &h) { return "message of type " + std::to_string(h.type); }

// Messages that steer the lane rather than carry its data.
bool is_control(int type)
{
    return type == ZV_MSG_RELOAD || type == ZV_MSG_TOD || type == ZV_MSG_SLEEP || type == ZV_MSG_WAKEUP;
}

// Whether the hub handles this frame from the sender (null: the hub itself).
// A peer on another host may only register: the remote-hub relay does
// nothing else there, and the POS feeds use the raw POS port. Control
// messages come only from programs running as the hub's user or root.
bool frame_allowed(HubClient *sender, const ZV_HDR &h)
{
    if (!sender)
        return true;
    if (sender->peer.trust == HUB_PEER_REMOTE && h.type != ZV_MSG_REGISTER && h.type != ZV_MSG_UNREGISTER) {
        log_refusal(sender, REFUSED_REMOTE_FRAME, type_text(h), "a peer on another host may only register");
        return false;
    }
    if (is_control(h.type) && sender->peer.trust != HUB_PEER_TRUSTED) {
        log_refusal(sender, REFUSED_CONTROL, type_text(h),
                    "control messages are obeyed only from the hub's own user or root on this machine");
        return false;
    }
    return true;
}

// Messages the hub acts on itself; every other type is data, passed on by
// its class bits.
bool is_hub_message(int type)
{
    return is_control(type) || type == ZV_MSG_REGISTER || type == ZV_MSG_UNREGISTER || type == ZV_MSG_POS_REPLY;
}

void send_to_classes(Hub *hub, const uint8_t *bytes, size_t len, int32_t id)
{
    for (HubClient *c : hub->clients)
        if (!c->dead && (c->mask & id))
            HUB_send(hub, c, bytes, len);
}

// A frame that follows the run in the chunk and carries its bits joins it;
// any other frame of the chunk starts a new run. A client's queue then holds
// the same bytes in the same order as frame by frame, and one that would
// pass its cap partway through the run is dropped just the same.
void route_data(Hub *hub, const uint8_t *frame, size_t len, int32_t id)
{
    HubRun &r = hub->run;
    if (r.len && frame == r.at + r.len && id == r.id) {
        r.len += len;
        return;
    }
    HUB_route_run(hub);
    if (r.chunk_begin && frame >= r.chunk_begin && frame + len <= r.chunk_end) {
        r.at = frame;
        r.len = len;
        r.id = id;
        return;
    }
    send_to_classes(hub, frame, len, id);
}

void register_client(Hub *hub, HubClient *c, const ZV_HDR &h)
{
    char name[sizeof c->name] = {};
    memcpy(name, h.tag, sizeof name - 1);
    int32_t mask = h.flags;
    if (c->peer.trust == HUB_PEER_REMOTE) {
        if (strcmp(name, "POS") == 0) {
            log_refusal(c, REFUSED_REMOTE_NAME, "registration as \"POS\"",
                        "POS replies go only to the POS port and this machine");
            return;
        }
        if (mask & ~HUB_REMOTE_MASK) {
            std::string what = "registration for " + HUB_mask_names(mask & ~HUB_REMOTE_MASK);
            log_refusal(c, REFUSED_REMOTE_BITS, what, "a peer on another host gets only the relayed classes");
            mask &= HUB_REMOTE_MASK;
        }
    }
    c->mask = mask;
    memcpy(c->name, name, sizeof c->name);
    ERRLOG_REPORT("client \"%s\" has registered to receive %s", HUB_label(c->name, sizeof c->name).c_str(),
                  HUB_mask_names(c->mask).c_str());
    if (c->mask & ZV_ID_TOD)
        send_daypart(hub, c, current_daypart(&hub->tod), "server:925");
}

} // namespace

std::string HUB_mask_names(int32_t mask)
{
    std::string out;
    for (int b = 0; b < 32; ++b) {
        int32_t bit = static_cast<int32_t>(1u << b);
        if (!(mask & bit))
            continue;
        if (!out.empty())
            out += "|";
        out += bit_name(bit);
    }
    if (out.size() > 255)
        out.resize(255);
    return out;
}

void route_zvmsg(Hub *hub, const uint8_t *frame, size_t len)
{
    ZV_HDR h;
    const uint8_t *data = nullptr;
    if (zvwire_frame_decode(frame, len, &h, &data) != 0) {
        ERRLOG_REPORT("bad frame of %d bytes dropped", static_cast<int>(len));
        return;
    }
    HubClient *sender = hub->current;
    if (debug_mode) {
        ZV_MSG *m = zvmsg_from_frame(frame, static_cast<int>(len));
        print_zvmsg(m);
        free(m);
    }
    if (!frame_allowed(sender, h))
        return;
    if (sender)
        sender->spoke = true;
    if (!is_hub_message(h.type)) {
        route_data(hub, frame, len, h.id);
        hub->current = sender;
        return;
    }
    HUB_route_run(hub); // the data before this message goes first
    switch (h.type) {   // the types is_hub_message names
    case ZV_MSG_TOD:
    case ZV_MSG_SLEEP:
        send_to_everyone(hub, frame, len, "SLEEP");
        break;
    case ZV_MSG_WAKEUP:
        send_to_everyone(hub, frame, len, "WAKEUP");
        break;
    case ZV_MSG_RELOAD:
        if (hub->reload)
            hub->reload(hub);
        hub->reloaded_this_pass = true;
        break;
    case ZV_MSG_REGISTER:
        if (sender)
            register_client(hub, sender, h);
        break;
    case ZV_MSG_UNREGISTER:
        break;
    case ZV_MSG_POS_REPLY:
        for (HubClient *c : hub->clients) {
            if (c->dead || strcmp(c->name, "POS") != 0)
                continue;
            ERRLOG_REPORT("Sending %d bytes of message to client POS:\thandle: %d\n", h.len, c->fd);
            if (debug_mode)
                print_pos_bytes(data, static_cast<size_t>(h.len));
            HUB_send(hub, c, data, static_cast<size_t>(h.len));
        }
        break;
    }
    hub->current = sender;
}

void HUB_route_run(Hub *hub)
{
    HubRun &r = hub->run;
    if (!r.len)
        return;
    size_t len = r.len;
    r.len = 0;
    send_to_classes(hub, r.at, len, r.id);
}

void relay_pos_data(Hub *hub, const uint8_t *bytes, size_t n) { send_to_classes(hub, bytes, n, ZV_POS_DATA); }

void HUB_daypart_step(Hub *hub)
{
    int code = current_daypart(&hub->tod);
    if (code == hub->last_daypart)
        return;
    hub->last_daypart = code;
    HubClient *saved = hub->current;
    hub->current = nullptr;
    send_daypart(hub, nullptr, code, nullptr);
    hub->current = saved;
    ERRLOG_REPORT("sent ZV_MSG (zvmsg->type=%i) (zvmsg-flags=%i)\n", ZV_MSG_TOD, code);
}
