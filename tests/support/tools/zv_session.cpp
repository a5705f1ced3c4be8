// zv_session: plays translator session files through the real hub, each in
// a private namespace of its own (see README.md, "Translator sessions").
//
//   zv_session [-v] FILE...
//
// -v prints each step's line and every record the subscriber got, in the
// session's own notation (a record line can be pasted into a session).
// Exit status: 0 every session passed, 1 one failed, 2 a file is not a
// valid session (its file and line are printed).
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/child.h"
#include "support/nsmain.h"
#include "support/session.h"
#include "support/sessionplay.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: zv_session [-v] FILE...\n");
    return 2;
}

// Passes on what the child printed since *shown.
void pass_on(CHILD *c, CHILD_STREAM which, size_t *shown, FILE *to)
{
    const std::string &text = CHILD_text(c, which);
    if (text.size() > *shown) {
        fwrite(text.data() + *shown, 1, text.size() - *shown, to);
        fflush(to);
        *shown = text.size();
    }
}

// Plays one file in a child, so each session has its program, hub and
// roads to itself and ends with all of them; its output is passed on as it
// comes.
int play_file(const char *path, bool verbose)
{
    SESSION s;
    std::string err;
    if (SESSION_load(path, &s, &err) != 0) {
        fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    CHILD c;
    int started = CHILD_start_function(&c, [&] {
        SESSION_OPTIONS o;
        o.verbose = verbose;
        std::string report;
        int rc = SESSION_play(&s, o, &report);
        fflush(stdout);
        if (rc != 0)
            fprintf(stderr, "FAILED %s\n%s", path, report.c_str());
        else
            printf("passed %s (%zu steps)\n", path, s.steps.size());
        return rc;
    });
    if (started != 0)
        return 1;
    size_t out = 0, errs = 0;
    bool running = true;
    while (running) {
        running = CHILD_running(&c);
        pass_on(&c, CHILD_OUT, &out, stdout);
        pass_on(&c, CHILD_ERR, &errs, stderr);
        if (running)
            usleep(20 * 1000);
    }
    return c.status >= 0 && c.status < 128 ? c.status : 1;
}

} // namespace

int main(int argc, char **argv)
{
    bool verbose = false;
    int first = 1;
    if (first < argc && !strcmp(argv[first], "-v")) {
        verbose = true;
        first++;
    }
    if (first >= argc || argv[first][0] == '-')
        return usage();
    // Each file is checked before anything is started.
    for (int i = first; i < argc; i++) {
        SESSION s;
        std::string err;
        if (SESSION_load(argv[i], &s, &err) != 0) {
            fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
    }
    ZVTEST_enter_namespace(argc, argv);
    int worst = 0;
    for (int i = first; i < argc; i++) {
        int rc = play_file(argv[i], verbose);
        worst = rc > worst ? rc : worst;
    }
    return worst;
}
