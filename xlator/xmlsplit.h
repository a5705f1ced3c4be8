#pragma once
// Finds where an XML document ends in a byte stream: follows the markup
// (tags, quoted attribute values, comments, processing instructions, CDATA
// sections, the document type declaration) and reports the byte that closes
// the root element. It checks nothing else; the XML parser does that.
#include <cstdint>

enum {
    XMLSPLIT_MORE,  // the document goes on
    XMLSPLIT_END,   // this byte closes the root element
    XMLSPLIT_ERROR, // an end tag with no element open
};

struct XMLSPLIT {
    int state;
    int depth;      // elements open
    int end_tag;    // the tag being read is an end tag
    char last;      // last character of the tag that was not a blank
    char quote;     // the quotation mark of the value being read, or 0
    int brackets;   // "[" open in a declaration
    char recent[8]; // the last characters of a "<!" opening, or of a comment, PI or CDATA end
    int nrecent;
};

void XMLSPLIT_init(XMLSPLIT *s);
int XMLSPLIT_byte(XMLSPLIT *s, uint8_t c);
