#pragma once
// Every text the transport hands back (an answer, an error marker) is a heap block that the
// caller releases with free().

// A heap copy of the text, or null when memory runs out.
char* HeapCopy(const char* psz);
