/*
 * Checks the configuration dictionary (line syntax, includes, limits, typed getters, printing) and
 * the text extraction and escape functions of kwz. The fixture gives each test its own directory
 * and one dictionary that is built at the first read, so later reads in the same test add to what
 * earlier ones stored. Messages are checked by capturing standard error around a call and cutting
 * each line down to its error text. The kwz tests run without the fixture; the one that checks
 * messages switches debug_mode itself.
 */
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/kwz.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A scratch directory for configuration files; messages are captured from
// standard error (debug mode), keeping only the error texts.
struct Cfg : ::testing::Test {
    std::string dir;
    CFG_DICT dict{};
    // Set once dict has been constructed, so that the destructor runs only on a built dictionary.
    // Tests that need an empty dictionary between cases destroy it and clear this flag, and the
    // next read builds a new one.
    bool built = false;

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/zv_cfg_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        debug_mode = 1;
        ERRLOG_open("t", 0, 0);
    }
    void TearDown() override
    {
        if (built)
            CFG_DICT_destructor(&dict);
        // debug_mode is a global that outlives the fixture, so it is put back for the tests that
        // follow.
        debug_mode = 0;
        // The error_code overload does not throw; a directory that could not be removed shows up
        // as a test failure instead.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        // Binary mode keeps "\r\n" and odd bytes as given. The temporary stream is destroyed at
        // the end of the statement, which flushes and closes the file before anything reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Reads text as one file; returns the read's result, fills errors.
    int read(const std::string &text, std::vector<std::string> *errors = nullptr, const std::string &name = "a.conf")
    {
        std::string path = write(name, text);
        return read_path(path, errors);
    }
    int read_path(const std::string &path, std::vector<std::string> *errors = nullptr)
    {
        if (!built) {
            // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
            // function that returns int.
            EXPECT_TRUE(CFG_DICT_constructor_nofile(&dict));
            built = true;
        }
        testing::internal::CaptureStderr();
        int rc = CFG_DICT_file_read(&dict, path.c_str());
        collect(testing::internal::GetCapturedStderr(), errors);
        return rc;
    }
    // Keeps each line from its marker on and drops the prefix before it; lines without a marker
    // are ignored. "ERROR: " is looked for first, then "WARNING: ", then "kwz:". Texts are
    // appended, so a caller that reuses its vector must clear it.
    static void collect(const std::string &out, std::vector<std::string> *errors)
    {
        size_t pos = 0;
        while (pos < out.size()) {
            size_t nl = out.find('\n', pos);
            std::string line = out.substr(pos, nl - pos);
            // A last line without a newline gives npos; moving to the end of the text stops the
            // loop.
            pos = nl == std::string::npos ? out.size() : nl + 1;
            size_t at = line.find("ERROR: ");
            if (at == std::string::npos)
                at = line.find("WARNING: ");
            if (at == std::string::npos)
                at = line.find("kwz:");
            if (at != std::string::npos && errors)
                errors->push_back(line.substr(at));
        }
    }
    std::vector<std::string> values(const char *key)
    {
        std::vector<std::string> out;
        CFG_DICT_ENTRY *e = CFG_DICT_find(&dict, key);
        // A marker text instead of an empty list, so that a missing key differs from a key that is
        // present without values.
        if (!e)
            return {"<missing>"};
        for (unsigned i = 0; i < CFG_DICT_ENTRY_count(e); i++)
            out.push_back(CFG_DICT_ENTRY_value(e, i));
        return out;
    }
    template <typename F> std::vector<std::string> errors_of(F f)
    {
        testing::internal::CaptureStderr();
        f();
        std::vector<std::string> errors;
        collect(testing::internal::GetCapturedStderr(), &errors);
        return errors;
    }
};

using V = std::vector<std::string>;

// Each line of the file pins one rule: '=' may be repeated or left out, blanks around the value
// go, '#' starts a comment except inside quotation marks, and a repeated key gathers its values in
// order. The last line has no newline and must still be read.
TEST_F(Cfg, LineSyntax)
{
    ASSERT_EQ(read("# comment line\n"
                   "  a = 1\n"
                   "b=2\n"
                   "c 3\n"
                   "d == 4   \n"
                   "q = \"two words\"  # comment\n"
                   "h = \"x # y\" z\n"
                   "tab\tvalue\n"
                   "empty =\n"
                   "\n"
                   "   \n"
                   "cr = 5\r\n"
                   "hi = caf\xc3\xa9!\n"
                   "= eq\n"
                   "a = again\n"
                   "Case = C"),
              0);
    // The extra parentheses keep the preprocessor from splitting the argument at the comma inside
    // the braces.
    EXPECT_EQ(values("a"), (V{"1", "again"}));
    EXPECT_EQ(values("b"), V{"2"});
    EXPECT_EQ(values("c"), V{"3"});
    EXPECT_EQ(values("d"), V{"4"});
    EXPECT_EQ(values("q"), V{"\"two words\""});
    EXPECT_EQ(values("h"), V{"\"x # y\" z"});
    EXPECT_EQ(values("tabvalue"), V{}); // the tab is dropped: one key, no value
    EXPECT_EQ(values("empty"), V{});
    EXPECT_EQ(values("cr"), V{"5"});
    // Both bytes of the accented letter, 0xC3 and 0xA9, are dropped and the '!' behind them stays.
    EXPECT_EQ(values("hi"), V{"caf!"});
    EXPECT_EQ(values(""), V{"eq"});
    // Keys are compared with case: the file has only "Case".
    EXPECT_EQ(values("case"), V{"<missing>"});
    EXPECT_EQ(values("Case"), V{"C"});
    // Entries in order of first appearance.
    EXPECT_STREQ(CFG_DICT_ENTRY_key(CFG_DICT_entry(&dict, 0)), "a");
    EXPECT_STREQ(CFG_DICT_ENTRY_key(CFG_DICT_entry(&dict, 1)), "b");
    // The count is one past the last index, which gives null; likewise index 1 of "b", which has a
    // single value.
    EXPECT_EQ(CFG_DICT_entry(&dict, CFG_DICT_count(&dict)), nullptr);
    EXPECT_EQ(CFG_DICT_ENTRY_value(CFG_DICT_find(&dict, "b"), 1), nullptr);
}

// Any text can be a value: written as one quoted string it is read without
// its marks by the text getter, with \" and \\ (and the other escapes of
// str_unescape_c); a value not written so reads as it always did. A mark
// left open on its line is a plain character, not a failed read.
TEST_F(Cfg, QuotedValuesHoldAnyText)
{
    // stored is the value as the dictionary keeps it, marks and escapes included; text is what the
    // text getter makes of it. From "plain" on, the values are not one whole quoted string, so
    // both columns are equal. In "lonehash" the open mark does not protect the '#', and in
    // "escapedend" the closing mark is itself escaped and so closes nothing.
    struct Case {
        const char *line, *stored, *text;
    } cases[] = {
        {"hash = \"a#b\" # comment", "\"a#b\"", "a#b"},
        {"trail = \"ab \"", "\"ab \"", "ab "},
        {"lead = \" ab\"", "\" ab\"", " ab"},
        {"tab = \"a\\tb\"", "\"a\\tb\"", "a\tb"},
        {"quote = \"say \\\"hi\\\" #1\"", "\"say \\\"hi\\\" #1\"", "say \"hi\" #1"},
        {"backslash = \"a\\\\\"", "\"a\\\\\"", "a\\"},
        {"octal = \"\\303\\251t\\303\\251\"", "\"\\303\\251t\\303\\251\"", "\xc3\xa9t\xc3\xa9"},
        {"empty = \"\"", "\"\"", ""},
        {"plain = pa'ss w0rd # comment", "pa'ss w0rd", "pa'ss w0rd"},
        {"inner = a\"b c\"d", "a\"b c\"d", "a\"b c\"d"},
        {"notwhole = \"ab\"cd", "\"ab\"cd", "\"ab\"cd"},
        {"lone = ab\"cd", "ab\"cd", "ab\"cd"},
        {"lonehash = ab\"c#d", "ab\"c", "ab\"c"},
        {"escapedend = \"x\\\"", "\"x\\\"", "\"x\\\""},
    };
    std::string text;
    for (const Case &c : cases)
        text += std::string(c.line) + "\n";
    V errors;
    // Two more lines follow the table: one whose escape yields a NUL, which is stored without
    // complaint and refused only by the getter, and one proving that reading goes on after the
    // warnings.
    ASSERT_EQ(read(text + "nul = \"a\\0b\"\nafter = 1\n", &errors), 0);
    const std::string where = "WARNING: Unterminated string in \"" + dir + "/a.conf\" at line ";
    EXPECT_EQ(errors, (V{where + "12: its quotation mark is read as a plain character.",
                         where + "13: its quotation mark is read as a plain character.",
                         where + "14: its quotation mark is read as a plain character."}));
    for (const Case &c : cases) {
        // The key is the part of the line before its first blank.
        std::string key(c.line, std::strchr(c.line, ' '));
        EXPECT_EQ(values(key.c_str()), V{c.stored}) << c.line;
        char *out = nullptr;
        EXPECT_EQ(CFG_DICT_query_single_text(&dict, &out, key.c_str()), 0) << c.line;
        // ASSERT rather than EXPECT, since building a std::string from null below would be
        // undefined.
        ASSERT_NE(out, nullptr) << c.line;
        EXPECT_EQ(std::string(out), c.text) << c.line;
        free(out);
    }
    EXPECT_EQ(values("after"), V{"1"});

    // Points at something non-null first, so the null found afterwards must have been written by
    // the getter. A missing key is no error here: it returns 0 and null.
    char *out = &text[0];
    EXPECT_EQ(CFG_DICT_query_single_text(&dict, &out, "missing"), 0);
    EXPECT_EQ(out, nullptr);
    V refused = errors_of([&] { EXPECT_EQ(CFG_DICT_query_single_text(&dict, &out, "nul"), 1); });
    EXPECT_EQ(refused, V{"ERROR: \"nul\" holds a NUL character."});
    EXPECT_EQ(out, nullptr);
    // Goes into the same dictionary; both values land under one key, which a getter for a single
    // value must refuse.
    ASSERT_EQ(read("twice = \"a\"\ntwice = b\n"), 0);
    refused = errors_of([&] { EXPECT_EQ(CFG_DICT_query_single_text(&dict, &out, "twice"), 1); });
    EXPECT_EQ(refused, V{"ERROR: \"twice\" has 2 values instead of 1."});
}

TEST_F(Cfg, SyntaxErrorsKeepWhatCameBefore)
{
    // "x = " and 1018 letters make 1022 characters, the longest line accepted; one more overflows.
    // The raw third line is 3025 bytes with its tabs and comment, yet it reads, so those do not
    // count against the buffer.
    struct Case {
        std::string text;
        V errors;
    } cases[] = {
        {"a = 1\nx = " + std::string(1018, 'v') + "\n", {}}, // 1022 characters
        {"a = 1\nx = " + std::string(1019, 'v') + "\n", {"ERROR: line buffer overflow at line 2."}},
        {"a = 1\nx = " + std::string(1018, 'v') + "\t\t#" + std::string(2000, 'c') + "\n", {}},
    };
    for (const Case &c : cases) {
        // Starts each case with an empty dictionary; otherwise "a" would gather a value from every
        // case and the last check would fail.
        if (built) {
            CFG_DICT_destructor(&dict);
            built = false;
        }
        V errors;
        // An expected message goes with result 1, an empty list with 0.
        EXPECT_EQ(read(c.text, &errors), c.errors.empty() ? 0 : 1);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(values("a"), V{"1"});
    }
}

TEST_F(Cfg, MissingFileAndConstructor)
{
    V errors;
    std::string missing = dir + "/none.conf";
    EXPECT_EQ(read_path(missing, &errors), 1);
    EXPECT_EQ(errors, V{"ERROR: cannot open \"" + missing + "\": No such file or directory"});
    CFG_DICT other;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CFG_DICT_constructor(&other, missing.c_str()), nullptr);
    // Fetched only to end the capture and keep the expected message out of the test output.
    testing::internal::GetCapturedStderr();
    std::string good = write("g.conf", "k = v\n");
    // On success the constructor returns its own argument. The struct is the one the failed
    // construction was given, used again without a destructor call between.
    ASSERT_EQ(CFG_DICT_constructor(&other, good.c_str()), &other);
    EXPECT_STREQ(CFG_DICT_query_last(&other, "k"), "v");
    CFG_DICT_destructor(&other);
}

// $CWD stands for the directory of the file being read, not that of the process. Included values
// are added where the .include line stands, so "shared" holds the outer file's value before the
// one from sub.conf. Quotation marks allow an included path with blanks.
TEST_F(Cfg, CwdAndInclude)
{
    write("sub.conf", "inner = $CWD/x\nshared = from_sub\n");
    write("dir with blank.conf", "blank = yes\n");
    ASSERT_EQ(read("path = $CWD/images\n"
                   "shared = first\n"
                   ".include $CWD/sub.conf\n"
                   ".include \"$CWD/dir with blank.conf\"\n"
                   "twice = $CWD$CWD\n"),
              0);
    EXPECT_EQ(values("path"), V{dir + "/images"});
    EXPECT_EQ(values("inner"), V{dir + "/x"});
    EXPECT_EQ(values("shared"), (V{"first", "from_sub"}));
    EXPECT_EQ(values("blank"), V{"yes"});
    EXPECT_EQ(values("twice"), V{dir + dir});

    // A bare file name's directory is ".".
    ASSERT_EQ(chdir(dir.c_str()), 0);
    write("rel.conf", "here = $CWD/f\n");
    // read_path, because read would put the directory in front and the name would no longer be
    // bare.
    ASSERT_EQ(read_path("rel.conf"), 0);
    EXPECT_EQ(values("here"), V{"./f"});
    // Leaves the scratch directory before TearDown removes it, so that later tests do not run in a
    // deleted directory.
    ASSERT_EQ(chdir("/"), 0);
}

// A failed .include ends the outer read as well: "a" from before it stays and "b" behind it is
// never reached. The inner reason comes first, then the outer file's line.
TEST_F(Cfg, IncludeFailures)
{
    struct Case {
        std::string text;
        V errors;
    } cases[] = {
        {"a = 1\n.include $CWD/nope.conf\nb = 2\n",
         {"ERROR: cannot open \"" + dir + "/nope.conf\": No such file or directory",
          "ERROR: CFG_DICT_file_read() failed at line 2."}},
        {"a = 1\n.include \"$CWD/open\nb = 2\n",
         {"WARNING: Unterminated string in \"" + dir + "/a.conf\" at line 2", "kwz:"}},
    };
    for (const Case &c : cases) {
        if (built) {
            CFG_DICT_destructor(&dict);
            built = false;
        }
        V errors;
        EXPECT_EQ(read(c.text, &errors), 1) << c.text;
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(errors.size(), c.errors.size()) << c.text;
        // Only the beginnings are compared, since the table gives just the start of some messages.
        for (size_t i = 0; i < errors.size(); i++)
            EXPECT_EQ(errors[i].substr(0, c.errors[i].size()), c.errors[i]);
        EXPECT_EQ(values("a"), V{"1"});
        EXPECT_EQ(values("b"), V{"<missing>"});
    }
}

TEST_F(Cfg, IncludeCycleIsRefused)
{
    write("b.conf", "b = 1\n.include $CWD/a.conf\n");
    V errors;
    EXPECT_EQ(read("a = 1\n.include $CWD/b.conf\nafter = 1\n", &errors), 1);
    EXPECT_EQ(errors,
              (V{"ERROR: \"" + dir + "/a.conf\" includes itself.", "ERROR: CFG_DICT_file_read() failed at line 2.",
                 "ERROR: CFG_DICT_file_read() failed at line 2."}));
    EXPECT_EQ(values("b"), V{"1"});
    EXPECT_EQ(values("after"), V{"<missing>"});

    // A chain deeper than the cap, without any cycle.
    for (int i = 0; i < CFG_DICT_MAX_INCLUDE_DEPTH + 2; i++)
        write("n" + std::to_string(i) + ".conf", ".include $CWD/n" + std::to_string(i + 1) + ".conf\n");
    // The end of the chain includes nothing, so the nesting depth is the sole reason for the
    // refusal. With the cap of 16 that the message names, the files run from n0 to n18.
    write("n" + std::to_string(CFG_DICT_MAX_INCLUDE_DEPTH + 2) + ".conf", "deep = 1\n");
    // read_path appends, so the cycle's messages have to go before errors[0] is looked at.
    errors.clear();
    EXPECT_EQ(read_path(dir + "/n0.conf", &errors), 1);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("is nested more than 16 .include levels deep"), std::string::npos);
}

TEST_F(Cfg, OnlyRegularFilesAreRead)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // opening it must not hang
    // A pipe without a writer would block a plain open, a directory holds no text, and /dev/zero
    // never ends. All three must be refused by file type before any reading.
    for (const std::string &path : {fifo, dir, std::string("/dev/zero")}) {
        V errors;
        EXPECT_EQ(read_path(path, &errors), 1);
        EXPECT_EQ(errors, V{"ERROR: \"" + path + "\" is not a regular file."});
    }
}

TEST_F(Cfg, ReadsAreBoundedWithTheirIncludes)
{
    // Comment lines, so only the size matters.
    std::string line = "#" + std::string(1022, 'c') + "\n";
    // Returns as many whole lines as fit into bytes, never more. One line is 1 + 1022 + 1 = 1024
    // bytes.
    auto filler = [&](size_t bytes) {
        std::string text;
        while (text.size() + line.size() <= bytes)
            text += line;
        return text;
    };
    // The limit of 16777216 bytes is 16384 lines; the filler has 16385, so the read must stop
    // before "late".
    std::string big = write("big.conf", filler(CFG_DICT_MAX_FILE_BYTES + line.size()) + "late = 1\n");
    V errors;
    EXPECT_EQ(read_path(big, &errors), 1);
    EXPECT_EQ(errors, V{"ERROR: \"" + big + "\" makes the configuration larger than 16777216 bytes."});
    EXPECT_EQ(values("late"), V{"<missing>"});

    // Two includes that fit alone but not together.
    write("half.conf", filler(CFG_DICT_MAX_FILE_BYTES / 2 + line.size()) + "half = 1\n");
    // half.conf has 8193 filler lines, 8389632 bytes: below the limit once, but 16779264 bytes,
    // above it, when included twice.
    errors.clear();
    EXPECT_EQ(read("a = 1\n.include $CWD/half.conf\n.include $CWD/half.conf\nb = 2\n", &errors), 1);
    // The limit's message and the outer file's failed .include.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "ERROR: \"" + dir + "/half.conf\" makes the configuration larger than 16777216 bytes.");
    // One value: the first include was read to its end, the second was stopped before its last
    // line.
    EXPECT_EQ(values("half"), V{"1"});
    EXPECT_EQ(values("b"), V{"<missing>"});
}

TEST_F(Cfg, ManyKeysAreAllFound)
{
    // 150,000 keys, among them keys that are prefixes of others and keys
    // that differ only in case, some given twice.
    const int kKeys = 150000;
    std::string text;
    for (int i = 0; i < kKeys; i++)
        text += "key" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
    text += "Key1 = upper\nkey1 = again\n";
    ASSERT_EQ(read(text), 0);
    // "Key1" is a new key and "key1" a second value of an old one, so the two extra lines add one
    // entry.
    EXPECT_EQ(CFG_DICT_count(&dict), unsigned(kKeys + 1));
    for (int i = 0; i < kKeys; i++) {
        const char *v = CFG_DICT_query_last(&dict, ("key" + std::to_string(i)).c_str());
        // Stops at the first missing key, before the std::string below is built from null.
        ASSERT_TRUE(v) << i;
        // key1 was given again at the end, so its last value is no longer "v1"; it is checked
        // after the loop.
        if (i != 1) {
            ASSERT_EQ(std::string(v), "v" + std::to_string(i));
        }
    }
    EXPECT_EQ(values("key1"), (V{"v1", "again"}));
    EXPECT_EQ(values("Key1"), V{"upper"});
    // "key" is a prefix of the stored keys and "key1500000" an extension of "key15000"; neither
    // may match by its common part.
    EXPECT_EQ(values("key"), V{"<missing>"});
    EXPECT_EQ(values("key1500000"), V{"<missing>"});
    EXPECT_STREQ(CFG_DICT_ENTRY_key(CFG_DICT_entry(&dict, kKeys)), "Key1");

    // Keys added with a length: only those bytes are the key.
    CFG_DICT_add(&dict, "lenXX", 3, "short");
    EXPECT_EQ(values("len"), V{"short"});
    EXPECT_EQ(values("lenXX"), V{"<missing>"});
}

TEST_F(Cfg, Getters)
{
    ASSERT_EQ(read("a = 1\na = 2\nu = 42\nneg = -1\nbig = 4294967296\nmax = 4294967295\nu_junk = 12abc\n"
                   "dbl = 2.5e1x\nbadnum = x1\nyes = yes\nYes = Yes\nf = false\none = 1\n"
                   "tod = 24:00\ntod2 = 25:99\ntod3 = 7\nmode = fast\nq = \"two words\" # c\nw = two words\n"
                   "noval =\n"),
              0);
    CFG_DICT_add(&dict, "bad_q", 5, "\"open"); // a file line cannot hold this

    int i;
    unsigned u;
    double d;
    char *s;
    // call runs one getter and returns its result; for getters that return a pointer, the
    // comparison with null turns a refusal into 1. The lambdas write to the variables above by
    // reference, and the values they leave are checked separately after the loop.
    struct Case {
        const char *what;
        std::function<int()> call;
        int rc;
        V errors;
    } cases[] = {
        {"last int", [&] { return CFG_DICT_query_last_int(&dict, &i, 9, "a"); }, 0, {}},
        {"single refuses repeat",
         [&] { return CFG_DICT_query_single(&dict, "a") == nullptr; },
         1,
         {"ERROR: \"a\" has 2 values instead of 1."}},
        {"single of no value",
         [&] { return CFG_DICT_query_single(&dict, "noval") == nullptr; },
         1,
         {"ERROR: \"noval\" has 0 values instead of 1."}},
        {"single missing", [&] { return CFG_DICT_query_single(&dict, "zz") == nullptr; }, 1, {}},
        {"uint", [&] { return CFG_DICT_query_uint(&dict, &u, 7, "u"); }, 0, {}},
        {"uint max", [&] { return CFG_DICT_query_uint(&dict, &u, 7, "max"); }, 0, {}},
        {"uint missing", [&] { return CFG_DICT_query_uint(&dict, &u, 7, "zz"); }, 0, {}},
        {"uint no value", [&] { return CFG_DICT_query_uint(&dict, &u, 7, "noval"); }, 0, {}},
        {"uint repeated",
         [&] { return CFG_DICT_query_uint(&dict, &u, 7, "a"); },
         1,
         {"ERROR: \"a\" has 2 values instead of 1."}},
        {"uint negative",
         [&] { return CFG_DICT_query_uint(&dict, &u, 7, "neg"); },
         1,
         {"ERROR: \"neg = -1\" is not a valid unsigned integer specifier."}},
        {"uint too big",
         [&] { return CFG_DICT_query_uint(&dict, &u, 7, "big"); },
         1,
         {"ERROR: \"big = 4294967296\" is not a valid unsigned integer specifier."}},
        {"uint trailing",
         [&] { return CFG_DICT_query_uint(&dict, &u, 7, "u_junk"); },
         1,
         {"ERROR: \"u_junk = 12abc\" is not a valid unsigned integer specifier."}},
        {"int bad",
         [&] { return CFG_DICT_query_last_int(&dict, &i, 9, "badnum"); },
         1,
         {"ERROR: \"badnum = x1\" is not a valid integer specification."}},
        {"dbl", [&] { return CFG_DICT_query_last_dbl(&dict, &d, 0.5, "dbl"); }, 0, {}},
        {"dbl bad",
         [&] { return CFG_DICT_query_last_dbl(&dict, &d, 0.5, "badnum"); },
         1,
         {"ERROR: \"badnum = x1\" is not a valid floating point specification."}},
        {"bool yes", [&] { return CFG_DICT_query_last_bool(&dict, &i, 5, "yes"); }, 0, {}},
        {"bool case matters",
         [&] { return CFG_DICT_query_last_bool(&dict, &i, 5, "Yes"); },
         1,
         {"ERROR: \"Yes = Yes\" is not a valid boolean specifier."}},
        {"tod",
         [&] { return CFG_DICT_query_last_tod(&dict, &u, 1, "tod3"); },
         1,
         {"ERROR: \"tod3 = 7\" is not a valid time of day specification."}},
        {"string bad",
         [&] {
             int rc = CFG_DICT_query_last_string(&dict, &s, "dflt", "bad_q");
             // Runs although the getter refused the value, so s must be a heap string or null
             // after a failure too.
             free(s);
             return rc;
         },
         1,
         {"kwz:"}},
    };
    for (const Case &c : cases) {
        int rc = 0;
        // The result is passed out through rc, because errors_of returns only the messages.
        V errors = errors_of([&] { rc = c.call(); });
        EXPECT_EQ(rc, c.rc) << c.what;
        ASSERT_EQ(errors.size(), c.errors.size()) << c.what;
        for (size_t k = 0; k < errors.size(); k++)
            EXPECT_EQ(errors[k].substr(0, c.errors[k].size()), c.errors[k]) << c.what;
    }

    EXPECT_EQ(CFG_DICT_query_last_int(&dict, &i, 9, "a"), 0);
    // The last of the values 1 and 2 counts.
    EXPECT_EQ(i, 2);
    CFG_DICT_query_last_int(&dict, &i, 9, "badnum");
    // After a refused value the output holds the caller's default.
    EXPECT_EQ(i, 9);
    CFG_DICT_query_uint(&dict, &u, 7, "max");
    // The largest 32-bit value is still accepted; "big" is one more and was refused in the table.
    EXPECT_EQ(u, 4294967295u);
    errors_of([&] { CFG_DICT_query_uint(&dict, &u, 7, "neg"); });
    EXPECT_EQ(u, 7u);
    CFG_DICT_query_last_dbl(&dict, &d, 0.5, "dbl");
    // "2.5e1x" is 25 with the trailing letter ignored, unlike the unsigned getter, which refuses
    // "12abc".
    EXPECT_EQ(d, 25.0);
    struct {
        const char *key;
        // The default of 5 is neither 0 nor 1, so it shows plainly when the missing key "zz" falls
        // back to it.
        int want;
    } bools[] = {{"yes", 1}, {"f", 0}, {"one", 1}, {"zz", 5}};
    for (auto &b : bools) {
        CFG_DICT_query_last_bool(&dict, &i, 5, b.key);
        EXPECT_EQ(i, b.want) << b.key;
    }
    errors_of([&] { CFG_DICT_query_last_bool(&dict, &i, 5, "Yes"); });
    EXPECT_EQ(i, 5);
    CFG_DICT_query_last_tod(&dict, &u, 1, "tod");
    // Hours and minutes become seconds: 24 * 3600 = 86400.
    EXPECT_EQ(u, 86400u);
    CFG_DICT_query_last_tod(&dict, &u, 1, "tod2");
    // The parts are not held to a clock's range: 25 * 3600 + 99 * 60 = 95940.
    EXPECT_EQ(u, 95940u);

    // A null name ends the table. "fast" is listed twice, and the first match, 2, has to win.
    static const CFG_DICT_ENUM modes[] = {{"slow", 1}, {"fast", 2}, {"fast", 3}, {nullptr, 0}};
    EXPECT_EQ(CFG_DICT_query_last_enum(&dict, &i, -1, "mode", modes), 0);
    EXPECT_EQ(i, 2);
    // The last value of "a" is "2", which names no mode: the call still succeeds and gives the
    // default.
    EXPECT_EQ(CFG_DICT_query_last_enum(&dict, &i, -1, "a", modes), 0);
    EXPECT_EQ(i, -1);

    struct {
        const char *key, *want;
    } strings[] = {{"q", "two words"}, {"w", "two"}, {"zz", "dflt"}, {"noval", "dflt"}};
    for (auto &c : strings) {
        ASSERT_EQ(CFG_DICT_query_last_string(&dict, &s, "dflt", c.key), 0);
        EXPECT_STREQ(s, c.want) << c.key;
        free(s);
    }
    // The plain lookup returns the stored text, marks included, and null for a key without values.
    EXPECT_STREQ(CFG_DICT_query_last(&dict, "q"), "\"two words\"");
    EXPECT_EQ(CFG_DICT_query_last(&dict, "noval"), nullptr);
}

TEST_F(Cfg, Print)
{
    ASSERT_EQ(read("k = v1\nk = v2\ne =\n"), 0);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    CFG_DICT_print(&dict, f);
    // A memory stream's buffer and length are reliable only after a flush or close, so it is
    // closed before they are read; the buffer is then freed here.
    fclose(f);
    EXPECT_EQ(std::string(buf, len), "\"k\":\n\t\"v1\"\n\t\"v2\"\n\"e\":\n");
    free(buf);
}

TEST(Kwz, ExtractValues)
{
    debug_mode = 1;
    const char *text = "  42 -7 2147483647 -2147483648 99999999999 abc";
    // Each successful call moves cur past the number it read, so the calls work through the text
    // in order.
    const char *cur = text;
    int v = 0;
    EXPECT_EQ(str_extract_int(&v, &cur), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(str_extract_int(&v, &cur), 0);
    EXPECT_EQ(v, -7);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 3; k++) { // the 32-bit limits and beyond are refused
        const char *before = cur;
        EXPECT_EQ(str_extract_int(&v, &cur), 1);
        EXPECT_EQ(v, -7);
        // A refusal does not move cur, so strtol is used for its end pointer alone.
        strtol(cur, const_cast<char **>(&cur), 10); // step over the refused number
        EXPECT_NE(before, cur);
    }
    const char *at_abc = cur;
    EXPECT_EQ(str_extract_int(&v, &cur), 1);
    EXPECT_EQ(cur, at_abc);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kwz:"), std::string::npos);
    // The message quotes the text from cur on, including the blank that was not skipped.
    EXPECT_NE(err.find(" - \" abc\" is not a valid integer specification."), std::string::npos);

    // Positive infinity is refused, whether written as "inf" or reached by the overflow of 1e999,
    // while "-inf" is accepted. want is compared only where rc is 0.
    struct {
        const char *in;
        int rc;
        double want;
    } dbls[] = {{" 2.5", 0, 2.5}, {"-inf", 0, -HUGE_VAL}, {"inf", 1, 0}, {"nan", 1, 0}, {"1e999", 1, 0}, {"x", 1, 0}};
    for (auto &c : dbls) {
        double d = 0;
        const char *p = c.in;
        testing::internal::CaptureStderr();
        EXPECT_EQ(str_extract_double(&d, &p), c.rc) << c.in;
        testing::internal::GetCapturedStderr();
        if (c.rc == 0) {
            EXPECT_EQ(d, c.want) << c.in;
        }
    }

    const char *s = "  \"a b\"c  word  ";
    char *out;
    // A closing mark ends the string even without a blank behind it, so "c" comes out as a string
    // of its own.
    ASSERT_EQ(str_extract_string(&out, &s), 0);
    EXPECT_STREQ(out, "a b");
    free(out);
    ASSERT_EQ(str_extract_string(&out, &s), 0);
    EXPECT_STREQ(out, "c");
    free(out);
    ASSERT_EQ(str_extract_string(&out, &s), 0);
    EXPECT_STREQ(out, "word");
    free(out);
    // With only blanks left the call still returns 0 and hands over a string to be freed.
    ASSERT_EQ(str_extract_string(&out, &s), 0);
    EXPECT_STREQ(out, "");
    free(out);
    debug_mode = 0;
}

TEST(Kwz, EscapeRoundTrip)
{
    // Octal escapes are written with three digits so that a digit after them stays apart: byte 1
    // and '7' become \0017, whereas \17 would read back as byte 15. The input is split into two
    // literals for the same reason, as "\x017" would be a single byte.
    struct {
        std::string in, escaped;
    } cases[] = {
        {"\"\\\n\x01", "\\\"\\\\\\n\\001"},
        {"\x01"
         "7",
         "\\0017"}, // a digit after the escape stays a digit
        {"\x1b[0m\xff\x7f", "\\033[0m\\377\\177"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"plain text", "plain text"},
    };
    for (auto &c : cases) {
        char buf[64];
        size_t n = str_escape_c(buf, c.in.c_str(), sizeof buf);
        // The text is built from the returned length, which leaves out any terminator.
        EXPECT_EQ(std::string(buf, n), c.escaped);
        char back[64];
        size_t m = str_unescape_c(back, std::string(buf, n).c_str(), sizeof back);
        EXPECT_EQ(std::string(back, m), c.in);
    }
    // Every byte value, each followed by a digit.
    std::string all;
    // Starts at 1, because a zero byte would end the text passed through c_str().
    for (int b = 1; b < 256; b++) {
        all += char(b);
        all += '5';
    }
    // The worst case is four bytes for one, a backslash and three digits, plus the NUL: 510 bytes
    // of input need 2041.
    std::vector<char> buf(all.size() * 4 + 1);
    size_t n = str_escape_c(buf.data(), all.c_str(), buf.size());
    // Exactly the size of the result, so the unescaping must manage without room for a NUL.
    std::vector<char> back(all.size());
    size_t m = str_unescape_c(back.data(), std::string(buf.data(), n).c_str(), back.size());
    EXPECT_EQ(std::string(back.data(), m), all);

    char small[5];
    // After "ab" three bytes are left and \001 needs four; an escape is left out whole, never cut.
    EXPECT_EQ(str_escape_c(small, "ab\x01", sizeof small), 2u); // the escape does not fit
    EXPECT_EQ(str_unescape_c(small, "abcdefgh", 3), 3u);
    char tail[4];
    // A lone backslash at the end has nothing to escape and is kept.
    EXPECT_EQ(str_unescape_c(tail, "a\\", sizeof tail), 2u);
    EXPECT_EQ(std::string(tail, 2), "a\\");
    // An unknown escape loses only its backslash, and octal 101 is 65, 'A'.
    EXPECT_EQ(str_unescape_c(tail, "\\q\\101", sizeof tail), 2u);
    EXPECT_EQ(std::string(tail, 2), "qA");
}

} // namespace
