#pragma once
// The debug log: log/debug.txt below the current directory, rotated to log/debug.old at the
// first line of each run. One line per failure; the user never sees it.

#include <cstdint>
#include <cstdio>

class Debug {
public:
    // Constant-initialised, so theDebug can be written to before any constructor has run.
    constexpr explicit Debug(const char* pszFileName) : pszName(pszFileName), pFile(nullptr) {}
    virtual ~Debug();
    Debug(const Debug&) = delete;
    Debug& operator=(const Debug&) = delete;

    bool Open();
    virtual void Close();
    std::int32_t Printf(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    std::int32_t Write(const char* pszText, bool addLineEnd);

    const char* pszName;
    FILE* pFile;
};

extern Debug theDebug;
extern std::int32_t nDebugDepth;
extern bool bDebugBusy;
