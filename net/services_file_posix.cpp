#include "net/services_file.h"
#include "support/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// The lines are read as the C library's own files backend reads them, so that the answers stay
// the same without its name-service start-up (which looks for database modules in some forty
// places before it opens the file): everything from '#' on is a comment, fields are separated by
// any white space, names compare exactly, and a line whose number does not parse is skipped.
// Each call reads the file afresh into buffers of its own, so calls may run on several threads.
namespace {

// One open file and the line buffer getline() grows, both released on every path.
class LINE_FILE {
public:
    explicit LINE_FILE(const char* pszFile) : m_pFile(std::fopen(pszFile, "re")) {}
    ~LINE_FILE() {
        std::free(m_pszLine);
        if (m_pFile != nullptr) {
            std::fclose(m_pFile);
        }
    }
    LINE_FILE(const LINE_FILE&) = delete;
    LINE_FILE& operator=(const LINE_FILE&) = delete;
    bool ok() const { return m_pFile != nullptr; }
    // The last line read, up to its comment.
    std::string_view line() const { return m_line; }

    // The next line's fields (the text before its first '#', split at white space), or false at
    // the end of the file. The fields point into the line buffer, each followed there by the
    // character that ended it, and stay valid until the next call.
    bool NextFields(std::vector<std::string_view>* pFields) {
        pFields->clear();
        if (getline(&m_pszLine, &m_cbLine, m_pFile) < 0) {
            return false;
        }
        // The line is a C string to the C library too: a NUL byte ends it.
        std::string_view line(m_pszLine);
        line = line.substr(0, line.find_first_of("#\n"));
        m_line = line;
        std::size_t i = 0;
        for (;;) {
            while (i < line.size() && IsAsciiSpace(line[i])) {
                ++i;
            }
            if (i == line.size()) {
                return true;
            }
            const std::size_t nStart = i;
            while (i < line.size() && !IsAsciiSpace(line[i])) {
                ++i;
            }
            pFields->push_back(line.substr(nStart, i - nStart));
        }
    }

private:
    std::FILE* m_pFile;
    char* m_pszLine = nullptr;
    std::size_t m_cbLine = 0;
    std::string_view m_line;
};

// Reads the unsigned decimal number at the start of the field as strtoul() does, capped at 32
// bits. Sets *pnEnd to the count of characters it took; false when it took none. The field is
// followed in its buffer by a character that is no digit, so strtoul() stops inside it.
bool ReadNumber(std::string_view field, std::uint32_t* pnValue, std::size_t* pnEnd) {
    char* pEnd = nullptr;
    const unsigned long nValue = std::strtoul(field.data(), &pEnd, 10);
    *pnEnd = static_cast<std::size_t>(pEnd - field.data());
    if (*pnEnd == 0 || *pnEnd > field.size()) {
        return false;
    }
    *pnValue = nValue > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<std::uint32_t>(nValue);
    return true;
}

bool NameMatches(const std::vector<std::string_view>& fields, std::size_t nFirstAlias,
                 std::string_view name) {
    if (fields[0] == name) {
        return true;
    }
    for (std::size_t i = nFirstAlias; i < fields.size(); ++i) {
        if (fields[i] == name) {
            return true;
        }
    }
    return false;
}

// Calls take(line, fields, nNumber, nEnd) for each line, in order, whose name or one of whose
// aliases (the fields from the third on) is name and whose second field starts with a number
// (nNumber, nEnd as ReadNumber gives them), until one call takes the line by returning true.
// False when the file cannot be read or no line was taken.
template <typename TAKE> bool TakeNamedLine(const char* pszFile, std::string_view name, TAKE take) {
    LINE_FILE file(pszFile);
    if (!file.ok()) {
        return false;
    }
    std::vector<std::string_view> fields;
    while (file.NextFields(&fields)) {
        std::uint32_t nNumber = 0;
        std::size_t nEnd = 0;
        if (fields.size() < 2 || !ReadNumber(fields[1], &nNumber, &nEnd) ||
            !NameMatches(fields, 2, name)) {
            continue;
        }
        if (take(file.line(), fields, nNumber, nEnd)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ServiceProtocolFromFile(const char* pszFile, const char* pszService, const char* pszProtocol,
                             char* pszProtocolName, int nSize) {
    if (pszService == nullptr || pszProtocolName == nullptr || nSize <= 0) {
        return false;
    }
    // "name port/protocol alias...". A port with no "/protocol" is taken only where the line ends
    // right after it (not even white space follows), with an empty protocol.
    const auto take = [&](std::string_view line, const std::vector<std::string_view>& fields,
                          std::uint32_t, std::size_t nEnd) {
        const std::string_view port = fields[1];
        std::string_view protocol;
        if (nEnd < port.size()) {
            if (port[nEnd] != '/') {
                return false;
            }
            protocol = port.substr(nEnd + 1);
        } else if (port.data() + port.size() != line.data() + line.size()) {
            return false;
        }
        if (pszProtocol != nullptr && protocol != pszProtocol) {
            return false;
        }
        const std::size_t cbCopy = std::min(protocol.size(), static_cast<std::size_t>(nSize) - 1);
        protocol.copy(pszProtocolName, cbCopy);
        pszProtocolName[cbCopy] = '\0';
        return true;
    };
    return TakeNamedLine(pszFile, pszService, take);
}

bool ProtocolNumberFromFile(const char* pszFile, const char* pszName, int* pnNumber) {
    if (pszName == nullptr || pnNumber == nullptr) {
        return false;
    }
    // "name number alias...".
    const auto take = [&](std::string_view, const std::vector<std::string_view>& fields,
                          std::uint32_t nNumber, std::size_t nEnd) {
        if (nEnd != fields[1].size()) {
            return false;
        }
        *pnNumber = static_cast<int>(nNumber);
        return true;
    };
    return TakeNamedLine(pszFile, pszName, take);
}
