// Whole files as text in tests: configuration files written, logs read.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

// The file's contents; empty when it cannot be read.
inline std::string TESTFILE_read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes text as the whole file with mode: 0, or -1.
inline int TESTFILE_write(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out && chmod(path.c_str(), mode) == 0 ? 0 : -1;
}

// How often what occurs in text.
inline size_t TESTFILE_count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}
