// The older framework's own pieces: the configuration table, zv.conf as its
// start-up reads it, the linked list and the order-list engine's bound on
// one merge pass.
#include "translators/framework/old/oldinit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testfile.h"
#include "translators/framework/tests/cod_sink.h"

namespace {

struct TempFile {
    char path[32] = "/tmp/old_conf_XXXXXX";
    TempFile(const std::string &text)
    {
        int fd = mkstemp(path);
        EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }
    ~TempFile() { unlink(path); }
};

std::string value(const CONFIG_TABLE *t, const char *name, int n, int i)
{
    const char *v = CONFIG_TABLE_lookup(t, name, n, i);
    return v ? v : "(none)";
}

TEST(ConfigTable, WordsQuotesRepeatsAndComments)
{
    TempFile f("# a comment\n"
               "cod_com_port = /dev/ttyS0\n"
               "greeting \"hello there\" second # the rest is a comment\n"
               "lonely\n"
               "cod_com_port\t/dev/ttyS1\n"
               "   \n");
    CONFIG_TABLE *t = CONFIG_TABLE_new(f.path);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(CONFIG_TABLE_read(t), 0);
    EXPECT_EQ(t->count, 3); // a one-word line is no entry
    EXPECT_EQ(value(t, "cod_com_port", 0, 0), "/dev/ttyS0");
    EXPECT_EQ(value(t, "cod_com_port", 1, 0), "/dev/ttyS1");
    EXPECT_EQ(value(t, "cod_com_port", 2, 0), "(none)");
    EXPECT_EQ(value(t, "greeting", 0, 0), "hello there");
    EXPECT_EQ(value(t, "greeting", 0, 1), "second");
    EXPECT_EQ(value(t, "greeting", 0, 2), "(none)");
    EXPECT_EQ(value(t, "lonely", 0, 0), "(none)");
    // Reading again replaces the entries instead of adding to them.
    ASSERT_EQ(CONFIG_TABLE_read(t), 0);
    EXPECT_EQ(t->count, 3);
    CONFIG_TABLE_free(t);
}

// A value is replaced and the file rewritten under its header; what it said
// before stays at ".tmp", and the new file reads back as the table was.
TEST(ConfigTable, SetAndWriteBack)
{
    TempFile f("cod_com_port = /dev/ttyS0\ngreeting \"hello there\" second\n");
    CONFIG_TABLE *t = CONFIG_TABLE_new(f.path);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(CONFIG_TABLE_read(t), 0);
    EXPECT_EQ(CONFIG_TABLE_set(t, "cod_com_port", 0, 0, "socket"), 0);
    EXPECT_EQ(CONFIG_TABLE_set(t, "greeting", 0, 1, "and more"), 0);
    EXPECT_EQ(CONFIG_TABLE_set(t, "greeting", 0, 2, "x"), 1);     // no third value
    EXPECT_EQ(CONFIG_TABLE_set(t, "cod_com_port", 1, 0, "x"), 1); // no second entry
    EXPECT_EQ(CONFIG_TABLE_set(t, "missing", 0, 0, "x"), 1);
    ASSERT_EQ(CONFIG_TABLE_write(t), 0);

    std::string text = TESTFILE_read(f.path);
    EXPECT_EQ(text.rfind("# This file was generated automagically.\n#\n# DO NOT EDIT!!!!!!!!!!!!\n#\n# ", 0), 0u)
        << text;
    EXPECT_NE(text.find("\ncod_com_port socket \ngreeting \"hello there\" \"and more\" \n"), std::string::npos)
        << text;
    EXPECT_EQ(TESTFILE_read(std::string(f.path) + ".tmp"),
              "cod_com_port = /dev/ttyS0\ngreeting \"hello there\" second\n");
    ASSERT_EQ(CONFIG_TABLE_read(t), 0);
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(value(t, "cod_com_port", 0, 0), "socket");
    EXPECT_EQ(value(t, "greeting", 0, 1), "and more");
    unlink((std::string(f.path) + ".tmp").c_str());
    CONFIG_TABLE_free(t);
}

TEST(ConfigTable, LargeFilesSlotsAndFilesOfOtherKinds)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "key" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
    text += std::string(1500, 'x') + " long\n"; // read in pieces of 511 bytes
    TempFile f(text);
    CONFIG_TABLE *a = CONFIG_TABLE_new(f.path);
    CONFIG_TABLE *b = CONFIG_TABLE_new("/nonexistent/zv.conf");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CONFIG_TABLE_new("third"), nullptr); // two tables per process
    ASSERT_EQ(CONFIG_TABLE_read(a), 0);
    EXPECT_EQ(value(a, "key2999", 0, 0), "v2999");
    EXPECT_EQ(value(a, "key0", 0, 0), "v0");
    EXPECT_EQ(CONFIG_TABLE_read(b), -1);
    EXPECT_EQ(b->count, 0);
    CONFIG_TABLE_free(b);

    // A FIFO in the file's place is refused at once, not waited on.
    char fifo[] = "/tmp/old_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(fifo), nullptr);
    std::string path = std::string(fifo) + "/zv.conf";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    b = CONFIG_TABLE_new(path.c_str());
    EXPECT_EQ(CONFIG_TABLE_read(b), -1);
    CONFIG_TABLE_free(b);
    unlink(path.c_str());
    rmdir(fifo);
    CONFIG_TABLE_free(a);
}

// zv.conf as start-up reads it: the table (first entry counts; the file's
// port replaces -i unless the program says otherwise) or the translators'
// line reader (keys lower-cased, -i and the first port win, the last
// consolidate counts).
TEST(OldStartup, ConfigurationReaders)
{
    struct Case {
        const char *name;
        unsigned flags;
        const char *arg_port; // -i
        const char *text;
        const char *port;
        int consolidate;
    } cases[] = {
        {"table", 0, nullptr, "cod_com_port /dev/ttyS0\nconsolidate yes\n", "/dev/ttyS0", 1},
        {"table: file replaces -i", 0, "/dev/ttyS9", "cod_com_port socket\n", "socket", 0},
        {"table: -i wins when asked", OLD_ARG_PORT_WINS, "/dev/ttyS9", "cod_com_port socket\n", "/dev/ttyS9", 0},
        {"table: first entry", 0, nullptr, "cod_com_port a\ncod_com_port b\nconsolidate no\nconsolidate 1\n", "a", 0},
        {"table: 'true' is not yes", 0, nullptr, "consolidate true\n", "(none)", 0},
        {"lines", OLD_CONF_LINES, nullptr, "COD_COM_PORT=socket\nConsolidate = Y\n", "socket", 1},
        {"lines: -i wins", OLD_CONF_LINES, "/dev/ttyS9", "cod_com_port = socket\n", "/dev/ttyS9", 0},
        {"lines: first port, last consolidate", OLD_CONF_LINES, nullptr,
         "cod_com_port a\ncod_com_port b\nconsolidate 1\nconsolidate no\n", "a", 0},
        {"lines: quoted", OLD_CONF_LINES, nullptr, "cod_com_port = \"my port\" # c\n", "my port", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile f(c.text);
        init_reset();
        config_path = strdup(f.path);
        if (c.arg_port)
            com_port = strdup(c.arg_port);
        OLD_PROGRAM prog = {};
        prog.flags = c.flags;
        init_config(&prog);
        EXPECT_EQ(std::string(com_port ? com_port : "(none)"), c.port);
        EXPECT_EQ(consolidate_flag, c.consolidate);
    }
    init_reset();
}

// A reload reads zv.conf again from the path it had and opens the POS input
// it names now.
TEST(OldStartup, ReloadReadsTheConfigurationAndInputAgain)
{
    TempFile input("recorded POS bytes");
    TempFile conf(std::string("cod_com_port ") + input.path + "\n");
    init_reset();
    config_path = strdup(conf.path);
    OLD_PROGRAM prog = {};
    init_reload(&prog);
    EXPECT_EQ(input_mode, OLD_INPUT_FILE);
    EXPECT_GE(input_fd, 0);
    EXPECT_STREQ(config_path, conf.path);

    TESTFILE_write(conf.path, "cod_com_port socket\n");
    init_reload(&prog);
    EXPECT_EQ(input_mode, OLD_INPUT_HUB);
    EXPECT_EQ(input_fd, -1);
    EXPECT_STREQ(config_path, conf.path);
    init_reset();
}

TEST(OldStartup, StrictBooleansOfTheDictionary)
{
    CFG_DICT d;
    CFG_DICT_constructor_nofile(&d);
    CFG_DICT_add(&d, "one", 3, "1");
    CFG_DICT_add(&d, "yes", 3, "yes");
    int v = -1;
    OLD_strict_config();
    EXPECT_EQ(CFG_DICT_query_last_bool(&d, &v, 7, "one"), 1);
    EXPECT_EQ(v, 7); // refused, default kept
    EXPECT_EQ(CFG_DICT_query_last_bool(&d, &v, 7, "yes"), 0);
    EXPECT_EQ(v, 1);
    cfg_dict_word_booleans = 0;
    CFG_DICT_destructor(&d);
}

TEST(Lists, RemovingNodes)
{
    LIST_NODE *list = nullptr;
    LIST_NODE *a = add_node(&list), *b = add_node(&list), *c = add_node(&list);
    ASSERT_EQ(list, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(c->prev, b);
    EXPECT_EQ(remove_node(b, &list), a); // middle: its neighbours meet
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    EXPECT_EQ(remove_node(a, &list), c); // first: the list begins at the next
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(remove_node(c, &list), nullptr); // only: the list is empty
    EXPECT_EQ(list, nullptr);
}

OldOrderItem *record(int32_t type, const char *text, int32_t ndx)
{
    OldOrderItem *r = static_cast<OldOrderItem *>(calloc(1, sizeof *r));
    r->st = OLD_ST_ACTIVE;
    r->ndx = ndx;
    r->cod.type = type;
    r->cod.qty = 1;
    snprintf(r->cod.mnemonic, sizeof r->cod.mnemonic, "%s", text);
    return r;
}

// One merge pass stops past 200 records ("Trapped!"): an order of 150
// equal items, each with the same modifier, left unmerged, is merged only
// so far by the next modifier; the rest stays on show and the order is
// cleared whole afterwards.
TEST(OldEngine, OneMergePassIsBounded)
{
    CodSink sink;
    LIST_NODE *list = nullptr;
    for (int i = 1; i <= 150; i++) {
        OldOrderItem *item = record(ZV_COD_ORDER_ITEM, "BURGER", i);
        OldOrderItem *mod = record(ZV_COD_ORDER_MODIFIER, "CHEESE", i * 256);
        item->next = mod;
        mod->prev = item;
        add_node(&list)->data = item;
        add_node(&list)->data = mod;
    }
    pos_init(&list);
    OldOrderItem orphan = {};
    orphan.st = OLD_ST_ACTIVE;
    orphan.ndx = 999; // no such line: taken in, then the merge pass runs
    orphan.cod.type = ZV_COD_ORDER_MODIFIER;
    pos_handle_item(&orphan);
    int absorbed = 0, shown = 0;
    for (LIST_NODE *n = list; n; n = n->next) {
        const OldOrderItem *r = static_cast<const OldOrderItem *>(n->data);
        absorbed += r->st == OLD_ST_ABSORBED;
        shown += r->st == OLD_ST_ACTIVE;
    }
    EXPECT_EQ(absorbed, OLD_CONSOLIDATE_MAX + 1);
    EXPECT_EQ(shown, 300 - absorbed);
    EXPECT_EQ(pos_count(), 301);
    sink.take();
    pos_clear_order();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(pos_count(), 0);
}

// n equal items merge into one line; clearing the order clears each record
// once (not once for every chain that reaches it), and the line shows its
// summed quantity until then.
TEST(OldEngine, ClearingAnOrderOfMergedItemsClearsEachRecordOnce)
{
    CodSink sink;
    // Everything sent so far, also what waited in the link's queue.
    auto take_all = [&sink] {
        std::vector<std::string> all;
        for (;;) {
            struct timeval zero = {0, 0};
            EVENTSRV_run_once(&thread_eventsrv, &zero);
            std::vector<std::string> more = sink.take();
            all.insert(all.end(), more.begin(), more.end());
            if (more.empty() && sink.link.tx_len == 0)
                return all;
        }
    };
    LIST_NODE *list = nullptr;
    pos_init(&list);
    for (int n : {1, 2, 30, 400}) {
        pos_start_order(100 + n);
        take_all();
        OldOrderItem item = {};
        item.st = OLD_ST_ACTIVE;
        item.cod.type = ZV_COD_ORDER_ITEM;
        item.cod.qty = 1;
        snprintf(item.cod.mnemonic, sizeof item.cod.mnemonic, "COKE");
        for (int i = 0; i < n; i++) {
            item.ndx = i + 1;
            pos_handle_item(&item);
        }
        take_all();
        ASSERT_EQ(pos_count(), n);
        EXPECT_EQ(static_cast<OldOrderItem *>(list->data)->cod.qty, n);
        pos_clear_order();
        std::vector<std::string> sent = take_all();
        std::vector<std::string> clears;
        for (const std::string &l : sent)
            if (l.rfind(std::to_string(ZV_COD_ORDER_CLEAR) + " ", 0) == 0)
                clears.push_back(l.substr(0, l.find(" q")));
        EXPECT_EQ(clears.size(), size_t(n)) << "order of " << n;
        std::sort(clears.begin(), clears.end());
        EXPECT_EQ(std::adjacent_find(clears.begin(), clears.end()), clears.end()) << "a record cleared twice";
        EXPECT_EQ(list, nullptr);
    }
}

// A line with no order open opens the order after the last one; after the
// largest order number the count starts again at 1 (no overflow).
TEST(OldEngine, ALineAfterTheLargestOrderNumberOpensOrderOne)
{
    CodSink sink;
    LIST_NODE *list = nullptr;
    pos_init(&list);
    pos_open_orders_only = 1;
    const struct {
        int32_t last, next;
    } cases[] = {{41, 42}, {INT32_MAX, 1}};
    for (const auto &[last, next] : cases) {
        pos_start_order(last);
        ZV_COD finish = {};
        pos_send_cod(&finish, ZV_COD_ORDER_FINISH);
        sink.take();
        OldOrderItem item = {};
        item.st = OLD_ST_ACTIVE;
        item.ndx = 1;
        item.cod.type = ZV_COD_ORDER_ITEM;
        item.cod.qty = 1;
        pos_handle_item(&item);
        std::vector<std::string> sent = sink.take();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].rfind(std::to_string(ZV_COD_ORDER_START) + " o" + std::to_string(next) + " ", 0), 0u)
            << sent[0];
        pos_clear_order();
        sink.take();
    }
    pos_open_orders_only = 0;
}

} // namespace
