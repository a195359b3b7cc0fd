// The secret line from standard input on POSIX: the terminal's echo is switched off for the read
// and restored after it, also when the read fails.

#include "app/cli/read_secret.h"

#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace {

class EchoOff {
public:
    EchoOff() {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_bChanged = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (m_bChanged) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
            std::fputs("\n", stderr); // the Enter the user typed was not echoed
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_bChanged = false;
};

} // namespace

bool ReadSecretLine(const char* pszPrompt, std::string* pLine) {
    if (isatty(STDIN_FILENO)) {
        std::fputs(pszPrompt, stderr);
        std::fflush(stderr);
    }
    const EchoOff echo;
    if (!std::getline(std::cin, *pLine)) {
        return false;
    }
    if (!pLine->empty() && pLine->back() == '\r') {
        pLine->pop_back();
    }
    return true;
}
