#include "tests/common/child_process.h"

#include "support/platform.h"

namespace zentab::test {

namespace {

// Quotes one argument the way the C runtime's command-line parser takes it apart again.
std::string QuoteArg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    std::size_t nBackslashes = 0;
    for (char ch : arg) {
        if (ch == '\\') {
            ++nBackslashes;
            continue;
        }
        if (ch == '"') {
            out.append(nBackslashes * 2 + 1, '\\');
        } else {
            out.append(nBackslashes, '\\');
        }
        nBackslashes = 0;
        out.push_back(ch);
    }
    out.append(nBackslashes * 2, '\\');
    out.push_back('"');
    return out;
}

} // namespace

ChildResult RunChild(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    ChildResult result;
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) {
        return result;
    }
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);

    std::string strCommand = QuoteArg(exe.string());
    for (const std::string& arg : args) {
        strCommand.push_back(' ');
        strCommand += QuoteArg(arg);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const std::string strExe = exe.string();
    const BOOL bStarted = CreateProcessA(strExe.c_str(), strCommand.data(), nullptr, nullptr, TRUE,
                                         0, nullptr, nullptr, &si, &pi);
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return result;
    }
    char buffer[4096];
    DWORD cb = 0;
    while (::ReadFile(hRead, buffer, sizeof buffer, &cb, nullptr) && cb > 0) {
        result.strOut.append(buffer, cb);
    }
    CloseHandle(hRead);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD dwExit = 0;
    if (GetExitCodeProcess(pi.hProcess, &dwExit)) {
        result.nExitCode = static_cast<int>(dwExit);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

std::filesystem::path ExecutableDir() {
    char szPath[MAX_PATH * 4];
    const DWORD cch = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    return std::filesystem::path(std::string(szPath, cch)).parent_path();
}

} // namespace zentab::test
