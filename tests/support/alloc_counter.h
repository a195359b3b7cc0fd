#pragma once
// Counts the allocations made through operator new while g_bCounting is set (the test program's
// operator new is replaced in alloc_counter.cpp).

extern bool g_bCounting;
extern int g_nAllocations;
