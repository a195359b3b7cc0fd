#pragma once
// Every text the transport hands back (an answer, an error marker) is a heap block that the
// caller releases with free(). HEAP_TEXT is the one owner of such a text: it releases it on every
// path, exceptions included.

#include <cstdlib>
#include <memory>

struct FREE_HEAP_TEXT {
    void operator()(char* psz) const { std::free(psz); }
};
using HEAP_TEXT = std::unique_ptr<char, FREE_HEAP_TEXT>;

// A heap copy of the text, or null when memory runs out.
char* HeapCopy(const char* psz);
