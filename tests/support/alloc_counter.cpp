#include "tests/support/alloc_counter.h"

#include <cstdlib>
#include <new>

bool g_bCounting = false;
int g_nAllocations = 0;

// In a file of their own, so that no call site sees free() meet a pointer from operator new.
void* operator new(std::size_t cb) {
    if (g_bCounting) {
        ++g_nAllocations;
    }
    if (void* p = std::malloc(cb == 0 ? 1 : cb)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
