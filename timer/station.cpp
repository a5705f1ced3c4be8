/*
 * Models one station as a first-in, first-out queue of vehicles whose head is the car on, or next
 * to reach, the loop. Loop events enter through STATION_loop_h, which drops repeated edges, keeps
 * the times and flags, and calls the station's ops to choose or release a car. A released car goes
 * through STATION_GROUP_handover to the next station's arrive_op; a station that finds its queue
 * empty asks the group to pull one from the station before it. STATION_tick covers missing OFF
 * events. A queue owns its vehicles until they are handed over or freed.
 */
#include "station.h"

#include <cstring>
#include <new>

#include "msg.h"
#include "station_group.h"

static unsigned next_vehicle_number = 1;

unsigned STATION_next_vehicle_number(void) { return next_vehicle_number++; }
void STATION_reset_vehicle_numbers(void) { next_vehicle_number = 1; }

const char *STATION_name(unsigned type)
{
    static const char *const names[STATION_KINDS] = {"preview", "order", "pay", "preServe", "serve"};
    return type < STATION_KINDS ? names[type] : "Unknown";
}

void STATION_CONF_defaults(STATION_CONF *conf, unsigned loop)
{
    conf->loop = loop;
    conf->maxWaitSecs = 400;
    conf->maxCarsInQueue = 5;
    conf->drivebyThreshold = 3.0;
    conf->rollingAverageVehicles = 5;
    conf->preServeThreshold = 30;
}

int STATION_parse_loop(const char *value, unsigned *loop)
{
    // "D3" gives loop 3, "D9" returns 1, and "3" or a null value returns -1.
    int r = value && value[0] == 'D' ? LOOP_SET_parse(value + 1, loop) : -1;
    if (r < 0)
        MSG_print("\"%s\" is not of the required form: Dn, where 'n' is a digit.", value ? value : "");
    else if (r > 0)
        MSG_print("\"%s\": loop %s is not a loop from 1 to 5; station skipped.", value, value + 1);
    return r;
}

static VEHICLE *queue_head(const STATION *s) { return s->vehicleQ.empty() ? nullptr : s->vehicleQ.front(); }

static VEHICLE *pop_head(STATION *s)
{
    if (s->vehicleQ.empty())
        return nullptr;
    VEHICLE *v = s->vehicleQ.front();
    s->vehicleQ.pop_front();
    return v;
}

static VEHICLE *new_vehicle(unsigned flags)
{
    VEHICLE *v = VEHICLE_new(STATION_next_vehicle_number());
    if (!v) {
        MSG_print("VEHICLE_new() failed.");
        return nullptr;
    }
    VEHICLE_set_flags(v, flags);
    return v;
}

static void leave_and_handover(STATION *s, VEHICLE *v)
{
    // The car must already be out of the queue: the handover gives it to the next station or frees
    // it, so v may be gone on return.
    VEHICLE_leave(v, s);
    STATION_GROUP_handover(s->group, s, v);
}

// First station of the lane: every ON is a new vehicle.
static int first_on(STATION *s)
{
    VEHICLE *v = new_vehicle(0);
    if (v)
        s->vehicleQ.push_back(v);
    return 0;
}

static int first_off(STATION *s)
{
    VEHICLE *v = pop_head(s);
    if (!v) {
        v = new_vehicle(VEHICLE_EXCEPTION_FLG);
        if (!v)
            return 0;
        MSG_print("%s: exception Missing vehicle# %u created.", STATION_name(s->type), v->number);
    }
    leave_and_handover(s, v);
    return 0;
}

// Fills the arrive slot of the first station. Handover only goes to a later station in the lane,
// so no car is delivered here.
static int no_arrive(STATION *, VEHICLE *) { return 0; }

static int station_on(STATION *s)
{
    // The flag lasts until the first accepted edge, because STATION_loop_h clears it after this
    // call. Until then an empty queue means a car whose earlier stations went unseen, so one is
    // made up on the spot instead of being asked for upstream.
    if (s->flags & STATION_STARTUP_FLG) {
        // Cars already in the lane at start: time the one on the loop.
        VEHICLE *head = queue_head(s);
        if (head) {
            VEHICLE_start_order(head, s);
            return 0;
        }
        VEHICLE *v = new_vehicle(s->type == STATION_ORDER ? 0 : VEHICLE_EXCEPTION_FLG);
        if (!v)
            return 0;
        MSG_print("%s: exception Adding vehicle #%u for startup case.", STATION_name(s->type), v->number);
        s->vehicleQ.push_back(v);
        VEHICLE_start_order(v, s);
        return 0;
    }
    // Slowpokes go first, so that the ON is not credited to a car about to be discarded. The
    // adjustment of 0 leaves the waiting times alone.
    STATION_sweep(s, 0);
    if (VEHICLE *head = queue_head(s)) {
        VEHICLE_start_order(head, s);
        return 0;
    }
    // The request works within this call: the previous station's yield_op may hand a car over, and
    // station_arrive then appends it to this queue. That is why the head is looked up again. If
    // the previous loop is still occupied, no car comes.
    STATION_GROUP_request_vehicle(s->group, s);
    if (VEHICLE *head = queue_head(s)) {
        VEHICLE_start_order(head, s);
        return 0;
    }
    MSG_print("%s: exception Missing vehicle unresolved.", STATION_name(s->type));
    return 0;
}

static int station_off(STATION *s)
{
    // Adds the stay just ended to the queued cars before the head is popped, so STATION_loop_h
    // must set tv_prev_duration before it calls this.
    STATION_sweep(s, s->tv_prev_duration);
    VEHICLE *v = pop_head(s);
    if (!v) {
        MSG_print("%s: exception OFF detected with no vehicle on pad.", STATION_name(s->type));
        return 0;
    }
    leave_and_handover(s, v);
    return 0;
}

static int station_arrive(STATION *s, VEHICLE *v)
{
    // A full queue makes room by sending its head on early: with a limit of 5, the sixth arrival
    // pushes the first car out and five remain. The handover can in turn push a car out of the
    // next station. A limit of 0 never matches a non-empty queue, so nothing is pushed out.
    if (!s->vehicleQ.empty() && s->vehicleQ.size() == s->maxCarsInQueue) {
        VEHICLE *pushed = pop_head(s);
        MSG_print("%s: exception Queue limit of %u reached, pushing vehicle# %u out.", STATION_name(s->type),
                  s->maxCarsInQueue, pushed->number);
        VEHICLE_set_flags(pushed, VEHICLE_EXCEPTION_FLG);
        leave_and_handover(s, pushed);
    }
    // Offsets the part of the current stay that passed before this car came, since station_off
    // later adds the whole stay. With ON at 100 s, arrival at 130 s and OFF at 150 s, 30 s is
    // subtracted and 50 s added, leaving the 20 s it really waited.
    if (s->flags & STATION_OCCUPIED_FLG)
        VEHICLE_sub_queue_adj(v, TIMER_now() - s->tv_prev_on);
    s->vehicleQ.push_back(v);
    return 0;
}

// Gives up the head to the next station, which has seen a car that this one has not released. An
// empty queue is filled with a new car here rather than by asking further up the lane, so a
// request goes back one station only.
static int station_yield(STATION *s)
{
    if (s->flags & STATION_OCCUPIED_FLG) {
        // The car is still on this loop; it is handed on at its OFF.
        s->flags |= STATION_NO_AVERAGE_FLG;
        return 0;
    }
    VEHICLE *v = pop_head(s);
    if (!v) {
        v = new_vehicle(s->type == STATION_PREVIEW ? 0 : VEHICLE_EXCEPTION_FLG);
        if (!v)
            return 0;
        MSG_print("%s: exception Missing vehicle# %u created.", STATION_name(s->type), v->number);
    }
    leave_and_handover(s, v);
    return 0;
}

static const STATION_OPS first_ops = {first_on, first_off, no_arrive, station_yield};
static const STATION_OPS other_ops = {station_on, station_off, station_arrive, station_yield};

// Must follow STATION_create, which installs the ops of a later station.
void STATION_set_first(STATION *s) { s->ops = first_ops; }

// Fills in a constructed STATION and subscribes it to its loop. The handlers keep the pointer s,
// so the station must not move while subscribed. A null return can leave a handler registered, so
// the caller still has to run STATION_destructor.
STATION *STATION_create(STATION *s, STATION_GROUP *group, LOOP_SET *loops, unsigned type, const STATION_CONF *conf)
{
    if (!s || !conf || type >= STATION_KINDS || !LOOP_SET_valid(conf->loop))
        return nullptr;
    s->ops = other_ops;
    s->flags = STATION_STARTUP_FLG;
    s->greet_state = 0;
    s->type = type;
    s->loop = conf->loop;
    s->maxCarsInQueue = conf->maxCarsInQueue;
    s->numVehicles = 0;
    s->vehicleQ.clear();
    s->durations.clear();
    s->group = group;
    s->loops = loops;
    s->tv_prev_on = TIMER_now();
    s->tv_prev_duration = 0;
    s->maxWaitSecs = (TIMER_usec)conf->maxWaitSecs * TIMER_USEC_PER_SEC;
    s->drivebyThreshold = TIMER_from_double(conf->drivebyThreshold);
    s->preServeThreshold = (TIMER_usec)conf->preServeThreshold * TIMER_USEC_PER_SEC;
    // A window of 0 would make STATION_rolling_average divide by zero.
    s->rollingAverageVehicles = conf->rollingAverageVehicles ? conf->rollingAverageVehicles : 5;
    s->loop_handler = LOOP_SET_add_handler(loops, s->loop, STATION_loop_h, s);
    s->greet_handler = nullptr;
    if (!s->loop_handler)
        return nullptr;
    if (type == STATION_ORDER) {
        // Loop 5 carries the greet events, and only the order station listens for them.
        s->greet_handler = LOOP_SET_add_handler(loops, 5, STATION_greet_h, s);
        if (!s->greet_handler)
            return nullptr;
    }
    if (timer_settings.debug) {
        printf("%s:%d - Created station:\n", "station", 835);
        STATION_print(s, stdout);
    }
    return s;
}

void STATION_destructor(STATION *s)
{
    if (!s)
        return;
    for (VEHICLE *v : s->vehicleQ)
        VEHICLE_free(v);
    s->vehicleQ.clear();
    s->durations.clear();
    // Removing the station also deletes the handler records, so both pointers are cleared below.
    // The loop set must still exist here.
    if (s->loops)
        LOOP_SET_remove_station(s->loops, s);
    s->loop_handler = s->greet_handler = nullptr;
}

int STATION_loop_h(int on, STATION *s)
{
    int occupied = (s->flags & STATION_OCCUPIED_FLG) != 0;
    // Ignores an ON while occupied and an OFF while free. This absorbs the real OFF that follows
    // one faked by STATION_tick.
    if ((on && occupied) || (!on && !occupied))
        return 0;
    TIMER_usec now = TIMER_now();
    int result = 0;
    if (on) {
        if (s->type == STATION_ORDER)
            s->greet_state = 0;
        // OCCUPIED is set only after on_op. A car pulled in during on_op would otherwise be
        // adjusted by station_arrive against the tv_prev_on of the previous stay. The head is
        // stamped last because on_op may have just supplied it.
        result = s->ops.on_op(s);
        s->flags |= STATION_OCCUPIED_FLG;
        s->tv_prev_on = now;
        if (VEHICLE *head = queue_head(s))
            VEHICLE_set_on(head, (int)s->type, now);
    } else {
        int driveby = 0;
        // The head gets its OFF time before off_op, which pops it and may free it.
        if (VEHICLE *head = queue_head(s))
            VEHICLE_set_off(head, (int)s->type, now);
        s->tv_prev_duration = now - s->tv_prev_on;
        // A stay below the threshold is taken as no real visit: with the default of 3.0 seconds, a
        // car on the loop for 2 is freed and never handed on. The local driveby is needed because
        // the flag is cleared before off_op is decided.
        if (s->tv_prev_duration < s->drivebyThreshold && !s->vehicleQ.empty()) {
            VEHICLE_free(pop_head(s));
            s->flags |= STATION_DRIVEBY_FLG;
            driveby = 1;
            MSG_print("%s: exception - driveby threshold %u seconds unmet.", STATION_name(s->type),
                      (unsigned)TIMER_whole_secs(s->drivebyThreshold));
        }
        if (!(s->flags & (STATION_NO_AVERAGE_FLG | STATION_DRIVEBY_FLG))) {
            s->durations.push_back(TIMER_to_double(s->tv_prev_duration));
            s->numVehicles++;
            // numVehicles keeps counting while durations holds the latest stays only. With a
            // window of 5, the sixth stay drops the first.
            if (s->numVehicles > s->rollingAverageVehicles)
                s->durations.pop_front();
        }
        s->flags &= ~(STATION_NO_AVERAGE_FLG | STATION_DRIVEBY_FLG);
        if (!driveby)
            result = s->ops.off_op(s);
        s->flags &= ~STATION_OCCUPIED_FLG;
    }
    s->flags &= ~STATION_STARTUP_FLG;
    return result;
}

int STATION_greet_h(int on, STATION *s)
{
    VEHICLE *head = queue_head(s);
    if (!head)
        return 0;
    // greet_state goes from 0 to 1 at the first greet ON and to 2 at its OFF, so later greetings
    // for the same car are ignored. The next ON of the order loop sets it back to 0.
    if (on && s->greet_state == 0) {
        VEHICLE_set_on(head, VEHICLE_EV_GREET, TIMER_now());
        s->greet_state = 1;
    } else if (!on && s->greet_state == 1) {
        VEHICLE_set_off(head, VEHICLE_EV_GREET, TIMER_now());
        s->greet_state = 2;
    }
    return 0;
}

void STATION_sweep(STATION *s, TIMER_usec adj)
{
    for (size_t i = 0; i < s->vehicleQ.size();) {
        VEHICLE *v = s->vehicleQ[i];
        VEHICLE_add_queue_adj(v, adj);
        // A kept car moves the index on; a discarded one does not, since the erase shifts the next
        // car into slot i.
        if (!VEHICLE_is_slowpoke(v)) {
            i++;
            continue;
        }
        MSG_print("%s: exception Slowpoke; discarding", STATION_name(s->type));
        s->vehicleQ.erase(s->vehicleQ.begin() + (long)i);
        VEHICLE_set_flags(v, VEHICLE_SLOWPOKE_FLG);
        if (timer_settings.sendORXMessages)
            VEHICLE_report(v);
        VEHICLE_free(v);
        if (timer_settings.slowpoke_signal)
            timer_settings.slowpoke_signal(timer_settings.slowpoke_signal_arg);
    }
}

void STATION_tick(STATION *s)
{
    if (!(s->flags & STATION_OCCUPIED_FLG)) {
        STATION_sweep(s, 0);
        return;
    }
    if (TIMER_now() - s->tv_prev_on > s->maxWaitSecs) {
        MSG_print("%s: exception maxWait of %u secs reached. Faking OFF event.", STATION_name(s->type),
                  (unsigned)TIMER_whole_secs(s->maxWaitSecs));
        // Fires the handlers without touching the loop's state bit, which stays on until a real
        // OFF arrives. The wait must exceed the limit: at exactly 400 seconds of 400 nothing
        // happens yet.
        LOOP_SET_fire(s->loops, s->loop, 0);
    }
}

int STATION_rolling_average(const STATION *s, TIMER_usec *out)
{
    if (s->numVehicles == 0)
        return -1;
    double sum = 0;
    for (double d : s->durations)
        sum += d;
    // This is the number of stays held in durations: 3 after three stays, 5 after nine with a
    // window of 5.
    unsigned n = s->numVehicles < s->rollingAverageVehicles ? s->numVehicles : s->rollingAverageVehicles;
    *out = TIMER_from_double(sum / n);
    return 0;
}

int STATION_time_on(const STATION *s, TIMER_usec *out)
{
    if (!(s->flags & STATION_OCCUPIED_FLG))
        return -1;
    *out = TIMER_now() - s->tv_prev_on;
    return 0;
}

int STATION_over_preserve(const STATION *s, TIMER_usec t) { return t > s->preServeThreshold; }

int STATION_current_time(const STATION *s, TIMER_usec *out)
{
    if (s->type == STATION_PREVIEW)
        return -1;
    // The order station has a time to show only while a car is on its loop, and none at all when
    // timing begins at the order exit.
    if (s->type == STATION_ORDER && (timer_settings.beginTimingAtOrderExit || !(s->flags & STATION_OCCUPIED_FLG)))
        return -1;
    VEHICLE *head = queue_head(s);
    if (!head)
        return -1;
    *out = VEHICLE_time(head);
    // 1 tells the caller that the time belongs to an exception car.
    return (head->flags & VEHICLE_EXCEPTION_FLG) ? 1 : 0;
}

void STATION_print(const STATION *s, FILE *out)
{
    char when[64];
    TIMER_usec prev_on = s->tv_prev_on + TIMER_wall_offset();
    // Adding half a second before the division rounds to the nearest second: 10.6 becomes 11 and
    // 10.4 becomes 10.
    TIMER_usec rounded = ((prev_on + TIMER_USEC_PER_SEC / 2) / TIMER_USEC_PER_SEC) * TIMER_USEC_PER_SEC;
    TIMER_asctime(rounded, when, sizeof when);
    fprintf(out,
            "STATION {\n\ttype= %s\n\tmaxCarsInQueue= %u\n\tnumVehicles= %u\n\ttv_prev_on= %s"
            "\ttv_prev_duration= %.1f secs\n\tmaxWaitSecs= %.1f secs\n\tdrivebyThreshold= %.1f secs\n",
            STATION_name(s->type), s->maxCarsInQueue, s->numVehicles, when, TIMER_to_double(s->tv_prev_duration),
            TIMER_to_double(s->maxWaitSecs), TIMER_to_double(s->drivebyThreshold));
    TIMER_usec avg;
    if (STATION_rolling_average(s, &avg) == 0) {
        unsigned secs = (unsigned)TIMER_whole_secs(avg);
        fprintf(out, "\taverage time= %u:%02u\n", secs / 60, secs % 60);
    } else {
        fprintf(out, "\taverage time= --:--\n");
    }
    fprintf(out, "\tloop= L%u\n\t%s\n", s->loop,
            (s->flags & STATION_OCCUPIED_FLG) ? "\033[7m------- vehicleQ -------\033[m" : "------- vehicleQ -------");
    for (const VEHICLE *v : s->vehicleQ)
        VEHICLE_print(v, out, "\t");
    if (s->vehicleQ.size() > s->maxCarsInQueue)
        MSG_print("queueMax= %d.", (int)s->vehicleQ.size());
    else
        for (size_t i = s->vehicleQ.size(); i < s->maxCarsInQueue; i++)
            fputc('\n', out);
    fprintf(out, "}\n");
}
