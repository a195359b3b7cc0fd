#pragma once
// The comma-separated records of the downloaded rate files: lines read with their numbers and a
// bound on their length, fields split with spreadsheet quoting, and the digit codes they carry.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

// The longest line an importer reads, in bytes without its line end. Real records run to a few
// hundred bytes; a longer line is refused with its number instead of being held in memory.
constexpr size_t kMaxImportLine = 64 * 1024;

bool IsDigits(std::string_view text);
// Digits without their leading zeros, so that "001", "01" and "1" name the same code.
std::string CodeKey(std::string_view digits);
// One comma-separated line, fields trimmed. Returns false for an unterminated quote.
bool SplitCSV(std::string_view line, std::vector<std::string>& fields);

// Reads lines with their numbers, dropping a UTF-8 byte-order mark at the start and the CR of
// CR LF line ends, and skipping blank lines.
class CLineReader {
public:
    CLineReader(std::istream& in, const std::string& strName);
    // The next line that is not blank. False at the end of the input, and at a line longer than
    // kMaxImportLine (TooLong() then says so, and Where() names that line).
    bool Next(std::string& line);
    bool TooLong() const { return m_bTooLong; }
    std::string Where() const { return m_strName + ":" + std::to_string(m_nLine); }
    const std::string& name() const { return m_strName; }

private:
    std::istream& m_in;
    const std::string& m_strName;
    size_t m_nLine = 0;
    bool m_bTooLong = false;
    std::vector<char> m_buffer;
};

} // namespace zentab
