#include "support/settings_file.h"

#include "support/ascii.h"
#include "support/setting_types.h"
#include "support/text.h"

#include <cstddef>
#include <unordered_map>

namespace {

constexpr std::string_view svHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view svHeader4 = "REGEDIT4";
// Registry exports end their lines with CR LF; the file then imports on Windows as it is.
constexpr std::string_view svLineEnd = "\r\n";
constexpr char szHexDigits[] = "0123456789abcdef";
constexpr char szUpperHexDigits[] = "0123456789ABCDEF";

// Upper case of a Windows-1252 letter; other bytes unchanged.
unsigned char FoldCase(unsigned char ch) {
    if (ch >= 'a' && ch <= 'z') {
        return static_cast<unsigned char>(ch - 'a' + 'A');
    }
    if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) {
        return static_cast<unsigned char>(ch - 0x20);
    }
    switch (ch) {
    case 0x9A: // s caron
    case 0x9C: // oe
    case 0x9E: // z caron
        return static_cast<unsigned char>(ch - 0x10);
    case 0xFF: // y diaeresis
        return 0x9F;
    default:
        return ch;
    }
}

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& ch : folded) {
        ch = static_cast<char>(FoldCase(static_cast<unsigned char>(ch)));
    }
    return folded;
}

bool IsControl(unsigned char ch) {
    return ch < 0x20 || ch == 0x7F;
}

void AppendHexByte(std::string& out, unsigned char b) {
    out.push_back(szHexDigits[b >> 4]);
    out.push_back(szHexDigits[b & 0xF]);
}

// A quoted text: "\" and the quote escaped as in a registry export, control characters as \xHH
// so a text can never end or split a line.
std::string QuoteText(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (IsControl(b)) {
            out += "\\x";
            AppendHexByte(out, b);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

// Reads a quoted text at the start of sv; leaves sv after the closing quote.
bool ParseQuoted(std::string_view& sv, std::string* pText) {
    if (sv.empty() || sv.front() != '"') {
        return false;
    }
    std::string text;
    std::size_t i = 1;
    while (i < sv.size()) {
        const char ch = sv[i];
        if (ch == '"') {
            sv.remove_prefix(i + 1);
            *pText = std::move(text);
            return true;
        }
        if (ch != '\\') {
            text.push_back(ch);
            ++i;
            continue;
        }
        if (i + 1 >= sv.size()) {
            return false;
        }
        const char esc = sv[i + 1];
        if (esc == '\\' || esc == '"') {
            text.push_back(esc);
            i += 2;
        } else if (esc == 'x' && i + 3 < sv.size() && HexDigitValue(sv[i + 2]) >= 0 &&
                   HexDigitValue(sv[i + 3]) >= 0) {
            text.push_back(
                static_cast<char>(HexDigitValue(sv[i + 2]) * 16 + HexDigitValue(sv[i + 3])));
            i += 4;
        } else {
            return false;
        }
    }
    return false;
}

// "hex:01,02" or "hex(b):01,02" (continuation lines already joined): the type and the bytes.
bool ParseHex(std::string_view sv, DWORD* pdwType, std::string* pData) {
    sv.remove_prefix(3); // "hex"
    DWORD dwType = dwSettingTypeBinary;
    if (!sv.empty() && sv.front() == '(') {
        const std::size_t close = sv.find(')');
        if (close == std::string_view::npos || close == 1 || close > 9) {
            return false;
        }
        dwType = 0;
        for (std::size_t i = 1; i < close; ++i) {
            const int h = HexDigitValue(sv[i]);
            if (h < 0) {
                return false;
            }
            dwType = dwType * 16 + static_cast<DWORD>(h);
        }
        sv.remove_prefix(close + 1);
    }
    if (sv.empty() || sv.front() != ':') {
        return false;
    }
    sv.remove_prefix(1);
    std::string data;
    sv = TrimAscii(sv);
    while (!sv.empty()) {
        sv = TrimAscii(sv);
        if (sv.size() < 2 || HexDigitValue(sv[0]) < 0 || HexDigitValue(sv[1]) < 0) {
            return false;
        }
        data.push_back(static_cast<char>(HexDigitValue(sv[0]) * 16 + HexDigitValue(sv[1])));
        sv.remove_prefix(2);
        sv = TrimAscii(sv);
        if (sv.empty()) {
            break;
        }
        if (sv.front() != ',') {
            return false;
        }
        sv.remove_prefix(1);
        if (TrimAscii(sv).empty()) {
            return false; // a trailing comma with no byte after it
        }
    }
    *pdwType = dwType;
    *pData = std::move(data);
    return true;
}

// The data part of a value line: a string, a dword or hex bytes.
bool ParseData(std::string_view sv, DWORD* pdwType, std::string* pData) {
    sv = TrimAscii(sv);
    if (!sv.empty() && sv.front() == '"') {
        std::string text;
        if (!ParseQuoted(sv, &text) || !TrimAscii(sv).empty()) {
            return false;
        }
        text.push_back('\0');
        *pdwType = dwSettingTypeString;
        *pData = std::move(text);
        return true;
    }
    if (sv.substr(0, 6) == "dword:") {
        sv.remove_prefix(6);
        if (sv.empty() || sv.size() > 8) {
            return false;
        }
        DWORD dw = 0;
        for (char ch : sv) {
            const int h = HexDigitValue(ch);
            if (h < 0) {
                return false;
            }
            dw = dw * 16 + static_cast<DWORD>(h);
        }
        *pdwType = dwSettingTypeDWORD;
        *pData = DwordToBytes(dw);
        return true;
    }
    if (sv.substr(0, 3) == "hex") {
        return ParseHex(sv, pdwType, pData);
    }
    return false;
}

// Whether a value line's data are hex bytes ("name"=hex...), the only data that continue.
bool IsHexData(std::string_view line) {
    std::string name;
    if (!line.empty() && line.front() == '@') {
        line.remove_prefix(1);
    } else if (!ParseQuoted(line, &name)) {
        return false;
    }
    line = TrimAscii(line);
    if (line.empty() || line.front() != '=') {
        return false;
    }
    return TrimAscii(line.substr(1)).substr(0, 3) == "hex";
}

// Whether a line can continue hex data: hex digits, commas, blanks and a final backslash.
bool IsHexContinuation(std::string_view line) {
    if (line.empty()) {
        return false;
    }
    for (char ch : line) {
        if (HexDigitValue(ch) < 0 && ch != ',' && ch != ' ' && ch != '\\') {
            return false;
        }
    }
    return true;
}

bool ParseKeyLine(std::string_view line, std::vector<std::string>* pPath) {
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || !TrimAscii(line.substr(close + 1)).empty()) {
        return false;
    }
    std::string_view body = line.substr(1, close - 1);
    // "[-KEY]" deletes a key on import; it describes no settings.
    if (body.empty() || body.front() == '-') {
        return false;
    }
    std::vector<std::string> path;
    while (true) {
        const std::size_t sep = body.find('\\');
        std::string name;
        if (!UnescapeRegKeyName(body.substr(0, sep), &name) || name.empty()) {
            return false;
        }
        path.push_back(std::move(name));
        if (sep == std::string_view::npos) {
            break;
        }
        body.remove_prefix(sep + 1);
    }
    *pPath = std::move(path);
    return true;
}

bool ParseValueLine(std::string_view line, REG_ENTRY* pEntry) {
    std::string name;
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else if (!ParseQuoted(line, &name)) {
        return false;
    }
    line = TrimAscii(line);
    if (line.empty() || line.front() != '=') {
        return false;
    }
    line.remove_prefix(1);
    pEntry->strName = std::move(name);
    return ParseData(line, &pEntry->dwType, &pEntry->data);
}

// A file saved by regedit on Windows is UTF-16LE with a byte-order mark; it becomes 8-bit text
// here. A character with no 8-bit equivalent would change a name, so such a file is incomplete.
std::string DecodeText(std::string_view raw, bool* pbLossy) {
    *pbLossy = false;
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::string(raw.substr(3));
    }
    if (raw.size() >= 2 && raw.substr(0, 2) == "\xFF\xFE") {
        WideString wide;
        for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
            wide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(raw[i]) |
                                                (static_cast<unsigned char>(raw[i + 1]) << 8)));
        }
        std::string text = WideToAnsi(wide);
        *pbLossy = raw.size() % 2 != 0 || AnsiToWide(text) != wide;
        return text;
    }
    return std::string(raw);
}

} // namespace

bool RegNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(static_cast<unsigned char>(a[i])) !=
            FoldCase(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string EscapeRegKeyName(std::string_view name) {
    const bool bDots = name == "." || name == "..";
    std::string out;
    for (char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        // A leading "-" would read as a deletion ("[-KEY]") at the start of a key line.
        if (bDots || (ch == '-' && out.empty()) || ch == '\\' || ch == '/' || ch == '[' ||
            ch == ']' || ch == '"' || ch == '%' || IsControl(b)) {
            out.push_back('%');
            out.push_back(szUpperHexDigits[b >> 4]);
            out.push_back(szUpperHexDigits[b & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

bool UnescapeRegKeyName(std::string_view text, std::string* pName) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 ||
            HexDigitValue(text[i + 2]) < 0) {
            return false;
        }
        name.push_back(
            static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
        i += 2;
    }
    *pName = std::move(name);
    return true;
}

namespace {

// Notes the fault of line n (counted from 0) unless an earlier line was already at fault.
void MarkBad(REG_DOCUMENT& doc, std::size_t n) {
    if (doc.nBadLine == 0 && doc.bComplete) {
        doc.nBadLine = n + 1;
    }
    doc.bComplete = false;
}

} // namespace

REG_DOCUMENT ParseRegText(std::string_view raw) {
    REG_DOCUMENT doc;
    bool bLossy = false;
    const std::string text = DecodeText(raw, &bLossy);
    if (bLossy) {
        doc.bComplete = false;
    }

    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
    }

    bool bHeader = false;
    // The key that value lines belong to, as an index (adding keys moves them): none before the
    // first key and after a key line that could not be read.
    constexpr std::size_t nNoKey = static_cast<std::size_t>(-1);
    std::size_t nKey = nNoKey;
    // Per key, its values by folded name, so that a file of many values parses in linear time.
    std::vector<std::unordered_map<std::string, std::size_t>> valueIndex;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = TrimAscii(lines[n]);
        if (line.empty()) {
            continue;
        }
        if (!bHeader) {
            bHeader = true;
            if (line == svHeader5 || line == svHeader4) {
                continue;
            }
            MarkBad(doc, n); // not a registry export; still read what looks like one
        }
        if (line.front() == ';') {
            REG_ENTRY comment;
            comment.bComment = true;
            comment.strComment = std::string(line);
            if (nKey != nNoKey) {
                doc.keys[nKey].entries.push_back(std::move(comment));
            } else if (doc.keys.empty()) {
                doc.comments.push_back(std::move(comment.strComment));
            } else {
                MarkBad(doc, n);
            }
            continue;
        }
        if (line.front() == '[') {
            std::vector<std::string> path;
            if (ParseKeyLine(line, &path)) {
                const REG_KEY& key = EnsureRegKey(doc, path, 0);
                nKey = static_cast<std::size_t>(&key - doc.keys.data());
                valueIndex.resize(doc.keys.size());
            } else {
                nKey = nNoKey;
                MarkBad(doc, n);
            }
            continue;
        }
        // A value line, perhaps continued over the next lines by a trailing backslash (hex data).
        // Only lines of hex bytes continue one, so a broken value never swallows a key line.
        const std::size_t nLine = n;
        std::string joined(line);
        while (!joined.empty() && joined.back() == '\\' && n + 1 < lines.size() &&
               IsHexData(joined) && IsHexContinuation(TrimAscii(lines[n + 1]))) {
            joined.pop_back();
            joined += TrimAscii(lines[++n]);
        }
        REG_ENTRY entry;
        if ((line.front() != '"' && line.front() != '@') || !ParseValueLine(joined, &entry) ||
            nKey == nNoKey) {
            MarkBad(doc, nLine);
            continue;
        }
        // A name given twice keeps its first place and its last data, as an import would.
        std::vector<REG_ENTRY>& entries = doc.keys[nKey].entries;
        const auto [it, bNew] =
            valueIndex[nKey].try_emplace(FoldName(entry.strName), entries.size());
        if (bNew) {
            entries.push_back(std::move(entry));
        } else {
            entries[it->second].dwType = entry.dwType;
            entries[it->second].data = std::move(entry.data);
        }
    }
    return doc;
}

std::string FormatRegText(const REG_DOCUMENT& doc) {
    std::string out(svHeader5);
    out += svLineEnd;
    out += svLineEnd;
    for (const std::string& comment : doc.comments) {
        out += comment;
        out += svLineEnd;
    }
    for (const REG_KEY& key : doc.keys) {
        out.push_back('[');
        for (std::size_t i = 0; i < key.path.size(); ++i) {
            if (i > 0) {
                out.push_back('\\');
            }
            out += EscapeRegKeyName(key.path[i]);
        }
        out.push_back(']');
        out += svLineEnd;
        for (const REG_ENTRY& entry : key.entries) {
            if (entry.bComment) {
                out += entry.strComment;
                out += svLineEnd;
                continue;
            }
            std::string line = entry.strName.empty() ? "@" : QuoteText(entry.strName);
            line.push_back('=');
            const std::size_t nul = entry.data.find('\0');
            if (entry.dwType == dwSettingTypeDWORD && entry.data.size() == sizeof(DWORD)) {
                const DWORD dw = DwordFromBytes(entry.data);
                line += "dword:";
                for (int shift = 28; shift >= 0; shift -= 4) {
                    line.push_back(szHexDigits[(dw >> shift) & 0xF]);
                }
            } else if (entry.dwType == dwSettingTypeString && !entry.data.empty() &&
                       nul == entry.data.size() - 1) {
                line += QuoteText(std::string_view(entry.data).substr(0, nul));
            } else {
                // Any other data as bytes, wrapped as regedit wraps them.
                if (entry.dwType == dwSettingTypeBinary) {
                    line += "hex:";
                } else {
                    line += "hex(";
                    std::string type;
                    for (DWORD dw = entry.dwType; dw != 0 || type.empty(); dw /= 16) {
                        type.insert(type.begin(), szHexDigits[dw % 16]);
                    }
                    line += type + "):";
                }
                std::size_t col = line.size();
                for (std::size_t i = 0; i < entry.data.size(); ++i) {
                    if (i > 0) {
                        line.push_back(',');
                        ++col;
                        if (col > 76) {
                            line += "\\";
                            line += svLineEnd;
                            line += "  ";
                            col = 2;
                        }
                    }
                    AppendHexByte(line, static_cast<unsigned char>(entry.data[i]));
                    col += 2;
                }
            }
            out += line;
            out += svLineEnd;
        }
        out += svLineEnd;
    }
    return out;
}

REG_KEY* FindRegKey(REG_DOCUMENT& doc, const std::vector<std::string>& path) {
    return const_cast<REG_KEY*>(FindRegKey(static_cast<const REG_DOCUMENT&>(doc), path));
}

const REG_KEY* FindRegKey(const REG_DOCUMENT& doc, const std::vector<std::string>& path) {
    for (const REG_KEY& key : doc.keys) {
        if (key.path.size() != path.size()) {
            continue;
        }
        bool bSame = true;
        for (std::size_t i = 0; i < path.size() && bSame; ++i) {
            bSame = RegNamesEqual(key.path[i], path[i]);
        }
        if (bSame) {
            return &key;
        }
    }
    return nullptr;
}

const REG_ENTRY* FindRegValue(const REG_KEY& key, std::string_view name) {
    for (const REG_ENTRY& entry : key.entries) {
        if (!entry.bComment && RegNamesEqual(entry.strName, name)) {
            return &entry;
        }
    }
    return nullptr;
}

REG_KEY& EnsureRegKey(REG_DOCUMENT& doc, const std::vector<std::string>& path,
                      std::size_t nCreateFrom) {
    for (std::size_t n = nCreateFrom == 0 ? path.size() : nCreateFrom; n < path.size(); ++n) {
        const std::vector<std::string> ancestor(path.begin(),
                                                path.begin() + static_cast<std::ptrdiff_t>(n));
        if (FindRegKey(doc, ancestor) == nullptr) {
            doc.keys.push_back(REG_KEY{ancestor, {}});
        }
    }
    if (REG_KEY* pKey = FindRegKey(doc, path)) {
        return *pKey;
    }
    doc.keys.push_back(REG_KEY{path, {}});
    return doc.keys.back();
}

void SetRegValue(REG_KEY& key, std::string_view name, DWORD dwType, std::string data) {
    for (REG_ENTRY& entry : key.entries) {
        if (!entry.bComment && RegNamesEqual(entry.strName, name)) {
            entry.dwType = dwType;
            entry.data = std::move(data);
            return;
        }
    }
    REG_ENTRY entry;
    entry.strName = std::string(name);
    entry.dwType = dwType;
    entry.data = std::move(data);
    key.entries.push_back(std::move(entry));
}
