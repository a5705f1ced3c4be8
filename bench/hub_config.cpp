// Reading a large zv.conf the way the hub does at start and at every reload
// (the configuration dictionary, then its start entries and day-part times):
// 40,000 and 150,000 keys of other programs around the hub's own. Prints the
// seconds each read takes; target: well under a second for both.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "hub/daypart.h"
#include "hub/supervisor.h"
#include "runtime/config_dict.h"

int main()
{
    char dir[] = "/tmp/hubconfXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    for (int keys : {40000, 150000}) {
        std::string path = std::string(dir) + "/zv.conf";
        FILE *f = fopen(path.c_str(), "w");
        fprintf(f, "start = /bin/true\ntod_week_lunch = 11:30\n");
        for (int i = 0; i < keys; ++i)
            fprintf(f, "program_setting_%d = value %d\n", i, i);
        fclose(f);
        auto t0 = std::chrono::steady_clock::now();
        CFG_DICT dict;
        if (!CFG_DICT_constructor(&dict, path.c_str()))
            return 1;
        Supervisor sv;
        DayPartTable tod;
        DAYPART_defaults(&tod);
        read_start_entries(&sv, &dict);
        read_tod_settings(&tod, &dict);
        CFG_DICT_destructor(&dict);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printf("zv.conf with %d keys: read in %.3f s (%zu start entry)\n", keys, s, sv.entries.size());
        unlink(path.c_str());
    }
    rmdir(dir);
    return 0;
}
