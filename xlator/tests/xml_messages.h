#pragma once
// Xpient XML messages for the tests: a 6-byte prefix and one document.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using XmlFields = std::vector<std::pair<const char *, std::string>>;

// <xsMsg msg="..."> with one child element per field.
inline std::string xml_doc(const char *msg, const XmlFields &fields,
                           const std::string &head = "<?xml version=\"1.0\"?>")
{
    std::string doc = head + "<xsMsg msg=\"" + msg + "\">";
    for (const auto &f : fields)
        doc += std::string("<") + f.first + ">" + f.second + "</" + f.first + ">";
    return doc + "</xsMsg>";
}

// The prefix and the document.
inline std::string xml_msg(const std::string &doc)
{
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%06zu", doc.size() % 1000000);
    return prefix + doc;
}

inline const XmlFields ITEM_FIELDS = {{"regNo", "2"}, {"ordNo", "17"},    {"itmNo", "5"},
                                      {"qty", "2"},   {"extAmt", "3.98"}, {"itmDesc", "BURGER"}};
