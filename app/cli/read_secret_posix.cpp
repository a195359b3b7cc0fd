// The secret line from standard input on POSIX: the terminal's echo is switched off for the read
// and restored after it, also when the read fails.

#include "app/cli/read_secret.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace zentab {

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
    // Read with stdio rather than std::cin: a program that includes <iostream> constructs the
    // standard streams and their locale facets at every start, and this is the program's only
    // stream input. As the tied std::cin did, standard output is flushed before the read; like
    // std::getline, a line counts once any character (even just its newline) was read.
    std::fflush(stdout);
    pLine->clear();
    bool bAny = false;
    for (int ch = std::getc(stdin); ch != EOF; ch = std::getc(stdin)) {
        bAny = true;
        if (ch == '\n') {
            break;
        }
        pLine->push_back(static_cast<char>(ch));
    }
    if (!bAny) {
        return false;
    }
    if (!pLine->empty() && pLine->back() == '\r') {
        pLine->pop_back();
    }
    return true;
}

} // namespace zentab
