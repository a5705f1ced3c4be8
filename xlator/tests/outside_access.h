#pragma once
// Watches for what an XML parser must never do with a document's external
// references: open a file (inotify on the files the document names) or make
// a connection (a listening socket on loopback that must stay unaccepted).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/testfile.h"

class OutsideAccess {
public:
    // Creates dir/secret (holding the text SECRET) and dir/xsmsg.dtd, and a
    // listener on a free loopback port.
    explicit OutsideAccess(const std::string &dir)
    {
        secret = dir + "/secret";
        dtd = dir + "/xsmsg.dtd";
        TESTFILE_write(secret, "SECRET");
        TESTFILE_write(dtd, "<!ENTITY leak \"SECRET\">");
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const std::string &f : {secret, dtd})
            inotify_add_watch(notify_, f.c_str(), IN_OPEN | IN_ACCESS);
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, (sockaddr *)&a, sizeof a);
        listen(listen_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~OutsideAccess()
    {
        close(notify_);
        close(listen_);
    }
    // A document that names the files and the listener in every way XML
    // allows: external DTD subset, external general and parameter entities.
    std::string document(const char *msg) const
    {
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE xsMsg SYSTEM \"file://" + dtd +
               "\" [\n<!ENTITY secret SYSTEM \"file://" + secret + "\">\n<!ENTITY web SYSTEM \"" + url +
               "\">\n<!ENTITY % remote SYSTEM \"" + url + "\">\n%remote;\n<!ENTITY % local SYSTEM \"" + secret +
               "\">\n%local;\n]>\n<xsMsg msg=\"" + msg +
               "\"><ordNo>41</ordNo><itmNo>1</itmNo><qty>1</qty><extAmt>1.00</extAmt><itmDesc>A&secret;&web;&leak;" +
               "B</itmDesc></xsMsg>";
    }
    // True when nothing opened the files and nothing connected.
    bool untouched(std::string *what)
    {
        char buf[4096];
        if (read(notify_, buf, sizeof buf) > 0)
            *what = "a file was opened";
        else if (int fd = accept(listen_, nullptr, nullptr); fd >= 0) {
            close(fd);
            *what = "a connection was made";
        } else
            return true;
        return false;
    }
    std::string secret, dtd;
    int port = 0;

private:
    int notify_ = -1, listen_ = -1;
};
