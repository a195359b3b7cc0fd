// Text conversions with the system's code-page functions and the thread's ANSI code page, the
// same page the controls and the registry names use.

#include "support/text.h"

#include <climits>

WideString AnsiToWide(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int cchIn = static_cast<int>(text.size());
    const int cchOut = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), cchIn, nullptr, 0);
    if (cchOut <= 0)
        return {};
    WideString wide(static_cast<std::size_t>(cchOut), OLECHAR{});
    const int cchDone =
        MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), cchIn, wide.data(), cchOut);
    wide.resize(static_cast<std::size_t>(cchDone > 0 ? cchDone : 0));
    return wide;
}

std::string WideToAnsi(WideStringView text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int cchIn = static_cast<int>(text.size());
    // No best fit: a character the code page lacks becomes its default character ("?"), never a
    // look-alike (A for A-macron, or an ASCII quote or slash for a full-width one).
    const DWORD dwFlags = WC_NO_BEST_FIT_CHARS;
    const int cbOut = WideCharToMultiByte(CP_THREAD_ACP, dwFlags, text.data(), cchIn, nullptr, 0,
                                          nullptr, nullptr);
    if (cbOut <= 0)
        return {};
    std::string ansi(static_cast<std::size_t>(cbOut), '\0');
    const int cbDone = WideCharToMultiByte(CP_THREAD_ACP, dwFlags, text.data(), cchIn, ansi.data(),
                                           cbOut, nullptr, nullptr);
    ansi.resize(static_cast<std::size_t>(cbDone > 0 ? cbDone : 0));
    return ansi;
}
