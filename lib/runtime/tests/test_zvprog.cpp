// The start-up module, each case in a child process of its own (the module
// keeps process-wide state, as a program's start-up does).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/errlog.h"
#include "runtime/zvprog.h"
#include "support/child.h"

namespace {

// What a child left behind. The status stays -1 when the child could not be started, a value that
// none of the cases expects.
struct Child {
    int status = -1;
    std::string out, err;
};

// Runs body in a child with its stdout and stderr captured; its return value
// is the child's exit status.
Child run_child(const std::function<int()> &body)
{
    CHILD c;
    Child r;
    if (CHILD_start_function(&c, body) != 0)
        return r;
    // The wait comes before the texts are fetched, so that they hold what the child wrote up to
    // its end.
    r.status = CHILD_wait(&c, 20000);
    r.out = CHILD_text(&c, CHILD_OUT);
    r.err = CHILD_text(&c, CHILD_ERR);
    return r;
}

// Targets of the option parser. They are changed inside the children, so each case starts from
// these initial values again.
int saw_x;
bool saw_f;
const char *kept_t = "-";
// Options handled without code: a row sets a bool for a plain flag or stores the operand's pointer
// for an option that takes one. The row with option 0 ends the table.
const ZVPROG_OPTION TABLE[] = {{'f', &saw_f, nullptr}, {'t', nullptr, &kept_t}, {0, nullptr, nullptr}};

// Handles the option that is in neither the standard set nor the table. It returns 0 for an option
// it took and -1 for one it doesn't know.
int own_option(int opt, const char *arg, void *)
{
    if (opt != 'x')
        return -1;
    saw_x = 1;
    return 0;
}

// The base setup, which other tests copy and change. The leading ":" in optstring is getopt's way
// to have a missing operand told apart from an unknown option. With usage_status 0 a wrong option
// still ends with 2, as the cases below show; a value of 1 is returned as it is.
const ZVPROG_SPEC SPEC = {
    .name = "prog",
    .version = "2012-01-02_03:04:05",
    .version_line = nullptr,
    .optstring = ":dvc:xft:",
    .std = ZVPROG_STD_DVC,
    .flags = 0,
    .usage = "Usage: %s [-d] [-v]\n",
    .options = TABLE,
    .option = own_option,
    .usage_status = 0,
};

// The module keeps pointers into argv (the -c operand), as a program's argv
// lives as long as the program: so do these words, in the child.
int parse(const std::vector<std::string> &given, const ZVPROG_SPEC *spec = &SPEC)
{
    static std::vector<std::string> words;
    words = given;
    std::vector<char *> argv;
    // The pointers are taken only after words has its final content, since a later change of the
    // vector could move the strings.
    for (std::string &w : words)
        argv.push_back(&w[0]);
    // A program's argv ends with a null pointer, so this one does too; it is not counted in argc.
    argv.push_back(nullptr);
    return ZVPROG_options(spec, (int)words.size(), argv.data(), nullptr);
}

TEST(ZvprogOptions, StandardOptionsErrorsAndTheProgramsOwn)
{
    // The first row shows that -v ends the parsing: the wrong -q after it is not reported. The
    // rows with status 100 got through the parser and print what it stored.
    struct Case {
        std::vector<std::string> argv;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"./prog", "-v", "-q"}, 0, "prog version 2012-01-02_03:04:05\n", ""},
        {{"./prog", "-q"}, 2, "", "Unrecognized option: -q\nUsage: ./prog [-d] [-v]\n"},
        {{"./prog", "-c"}, 2, "", "Option -c requires an operand\nUsage: ./prog [-d] [-v]\n"},
        {{"./prog", "-x", "-c", "f.conf", "-d"}, 100, "x f.conf d1 f0 -", ""},
        {{"./prog", "-t", "title", "-f", "-c", "f.conf"}, 100, "- f.conf d0 f1 title", ""},
        {{"./prog", "-t"}, 2, "", "Option -t requires an operand\nUsage: ./prog [-d] [-v]\n"},
    };
    for (const Case &c : cases) {
        Child r = run_child([&] {
            int rc = parse(c.argv);
            if (rc != ZVPROG_RUN)
                return rc;
            printf("%s %s d%d f%d %s", saw_x ? "x" : "-", ZVPROG_config_arg(), debug_mode, saw_f, kept_t);
            // 100 differs from the parser's own results 0 and 2, so the status tells whether the
            // program would have gone on to run.
            return 100;
        });
        EXPECT_EQ(c.status, r.status) << c.argv[1];
        EXPECT_EQ(c.out, r.out) << c.argv[1];
        EXPECT_EQ(c.err, r.err) << c.argv[1];
    }
}

TEST(ZvprogOptions, QuietRulesAndUsageOnStandardOutput)
{
    ZVPROG_SPEC quiet = SPEC;
    quiet.flags = ZVPROG_IGNORE_UNKNOWN | ZVPROG_IGNORE_NO_OPERAND;
    // Both wrong forms are in one command line: an unknown -q, and a -c at the end without its
    // operand. With both flags set, neither stops the program or prints a message.
    Child r = run_child([&] { return parse({"p", "-q", "-c"}, &quiet) == ZVPROG_RUN ? 0 : 1; });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);

    ZVPROG_SPEC to_stdout = SPEC;
    to_stdout.flags = ZVPROG_MESSAGES_STDOUT;
    to_stdout.usage_status = 1;
    r = run_child([&] { return parse({"p", "-q"}, &to_stdout); });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Unrecognized option: -q\nUsage: p [-d] [-v]\n", r.out);
}

TEST(ZvprogConfig, ArgumentThenEnvironmentThenDefaultUnderTheRoot)
{
    // Each row takes away one source. The first has both an argument and the variable, and the
    // argument wins; the last has neither, so "/r" and "zv.conf" are joined to "/r/zv.conf".
    struct Case {
        std::vector<std::string> argv;
        const char *env, *root, *path, *line;
    } cases[] = {
        {{"p", "-d", "-c", "/etc/a.conf"}, "/x/env.conf", "/r", "/etc/a.conf", "using arg config file \"/etc/a.conf\""},
        {{"p", "-d"}, "/x/env.conf", "/r", "/x/env.conf", "using env ZV_CONFIG_FILE = /x/env.conf"},
        {{"p", "-d"}, nullptr, "/r", "/r/zv.conf", "using default config file /r/zv.conf"},
    };
    for (const Case &c : cases) {
        Child r = run_child([&] {
            if (c.env)
                setenv("ZV_CONFIG_FILE", c.env, 1);
            else
                unsetenv("ZV_CONFIG_FILE");
            setenv("ZVROOT", c.root, 1);
            if (parse(c.argv) != ZVPROG_RUN || ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
                return 1;
            // The path belongs to the caller, who frees it.
            char *path = ZVPROG_config_path("ZV_CONFIG_FILE", "zv.conf", nullptr);
            printf("%s", path);
            free(path);
            return 0;
        });
        EXPECT_EQ(c.path, r.out);
        // Only part of the error output is compared, so other debug lines may stand around this
        // one.
        EXPECT_NE(std::string::npos, r.err.find(c.line)) << r.err;
    }
}

void say(void *text) { printf("%s", (const char *)text); }

// The pause gives the main thread time to enter ZVPROG_run, so that the quit reaches a loop
// already waiting. The 7 comes back as that call's result.
void *quit_later(void *)
{
    usleep(100 * 1000);
    ZVPROG_quit(7);
    return nullptr;
}

TEST(ZvprogRun, QuitFromAnotherThreadEndsTheLoopAndCleanUpRunsInReverse)
{
    Child r = run_child([] {
        if (parse({"p"}) != ZVPROG_RUN || ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
            return 1;
        // Registered as a, b and printed as "ba": the last one registered runs first, so later
        // set-up can rely on earlier set-up during clean-up.
        ZVPROG_at_exit(say, (void *)"a");
        ZVPROG_at_exit(say, (void *)"b");
        pthread_t t;
        pthread_create(&t, nullptr, quit_later, nullptr);
        int rc = ZVPROG_run();
        // Joining before the return keeps the thread from still running while the process ends.
        pthread_join(t, nullptr);
        return rc;
    });
    EXPECT_EQ(7, r.status);
    EXPECT_EQ("ba", r.out);
}

TEST(ZvprogRun, StopSignalSentBeforeTheLoopRunsEndsItWithStatusZero)
{
    Child r = run_child([] {
        if (parse({"p"}) != ZVPROG_RUN || ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
            return 1;
        // ZVPROG_start must have run by now: without it the default action of SIGTERM would kill
        // the child before the loop.
        kill(getpid(), SIGTERM); // kept until the loop runs
        int rc = ZVPROG_run();
        // The exit status is a plain 0, so the signal's number (SIGTERM is 15) has to be asked for
        // separately.
        printf("signal %d", ZVPROG_stop_signal());
        return rc;
    });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("signal 15", r.out);
}

} // namespace
