#include "server/rates/import_csv.h"

#include "support/ascii.h"

#include <algorithm>

namespace zentab {

bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

std::string CodeKey(std::string_view digits) {
    size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0')
        ++i;
    return std::string(digits.substr(i));
}

// Fields may be quoted ("a,b" and "" for a quote), as spreadsheet exports write them.
bool SplitCSV(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    size_t i = 0;
    for (;;) {
        field.clear();
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < line.size() && line[i] != ',')
                field += line[i++];
        } else {
            while (i < line.size() && line[i] != ',')
                field += line[i++];
        }
        fields.push_back(std::string(TrimAscii(field)));
        if (i >= line.size())
            return true;
        ++i; // the comma
    }
}

// The buffer holds the longest line allowed plus the CR of a CR LF end and the terminating NUL
// that istream::getline stores; a line that fills it is too long.
CLineReader::CLineReader(std::istream& in, const std::string& strName)
    : m_in(in), m_strName(strName), m_buffer(kMaxImportLine + 2) {}

bool CLineReader::Next(std::string& line) {
    while (!m_bTooLong) {
        m_in.getline(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        const auto nRead = static_cast<size_t>(m_in.gcount());
        if (nRead == 0 && m_in.fail())
            return false; // the end of the input
        ++m_nLine;
        if (m_in.fail() && !m_in.eof()) {
            // getline stopped with the buffer full and no line end: the rest of the line is
            // never read.
            m_bTooLong = true;
            return false;
        }
        // The line end is counted in gcount but not stored; a NUL byte in the line is kept.
        line.assign(m_buffer.data(), nRead - (m_in.eof() ? 0 : 1));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        else if (line.size() > kMaxImportLine) {
            m_bTooLong = true;
            return false;
        }
        if (m_nLine == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (!TrimAscii(line).empty())
            return true;
    }
    return false;
}

} // namespace zentab
