#include "server/rates/query.h"

#include "support/utf8.h"

#include <array>
#include <charconv>

namespace zentab {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes that the code page leaves undefined,
// which are passed through as the C1 control of the same value, as the Windows conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decodes one key or value; false on a broken escape.
bool DecodeComponent(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= in.size())
                return false;
            int hi = HexValue(in[i + 1]);
            int lo = HexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

bool IsPasswordKey(std::string_view key) {
    std::string lower;
    for (char c : key)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower.find("pwd") != std::string::npos || lower.find("pass") != std::string::npos;
}

void AppendLogSafe(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

} // namespace

bool DecodeQuery(std::string_view query, std::vector<QUERY_PARAM>& params) {
    params.clear();
    size_t nPos = 0;
    while (nPos <= query.size()) {
        size_t nEnd = query.find('&', nPos);
        if (nEnd == std::string_view::npos)
            nEnd = query.size();
        std::string_view part = query.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        if (part.empty())
            continue;
        QUERY_PARAM param;
        size_t nEq = part.find('=');
        param.bHasValue = nEq != std::string_view::npos;
        std::string strRaw;
        if (!DecodeComponent(part.substr(0, nEq), param.strKey))
            return false;
        if (param.bHasValue) {
            if (!DecodeComponent(part.substr(nEq + 1), strRaw))
                return false;
            param.strValue = Cp1252ToUtf8(strRaw);
        }
        params.push_back(std::move(param));
    }
    return true;
}

const QUERY_PARAM* FindParam(const std::vector<QUERY_PARAM>& params, std::string_view key) {
    for (const QUERY_PARAM& p : params) {
        if (p.strKey == key)
            return &p;
    }
    return nullptr;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c < 0xA0)
            AppendUtf8(out, kCp1252High[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const std::optional<char32_t> optCp = DecodeUtf8(text, &i);
        if (!optCp) {
            out.push_back('?');
            continue;
        }
        const char32_t cp = *optCp;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        char cOut = '?';
        for (size_t k = 0; k < kCp1252High.size(); ++k) {
            if (kCp1252High[k] == cp) {
                cOut = static_cast<char>(0x80 + k);
                break;
            }
        }
        out.push_back(cOut);
    }
    return out;
}

std::string MaskTargetForLog(std::string_view target) {
    std::string out;
    size_t nQuery = target.find('?');
    AppendLogSafe(out, target.substr(0, nQuery));
    if (nQuery == std::string_view::npos)
        return out;
    out.push_back('?');
    std::string_view query = target.substr(nQuery + 1);
    size_t nPos = 0;
    bool bFirst = true;
    while (nPos <= query.size()) {
        size_t nEnd = query.find('&', nPos);
        if (nEnd == std::string_view::npos)
            nEnd = query.size();
        std::string_view part = query.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        if (!bFirst)
            out.push_back('&');
        bFirst = false;
        size_t nEq = part.find('=');
        std::string_view rawKey = part.substr(0, nEq);
        std::string strKey;
        // A key that cannot be decoded is judged by its raw bytes, so "%zzPwd" is still masked.
        if (!DecodeComponent(rawKey, strKey))
            strKey.assign(rawKey);
        AppendLogSafe(out, rawKey);
        if (nEq == std::string_view::npos)
            continue;
        out.push_back('=');
        if (IsPasswordKey(strKey) || IsPasswordKey(rawKey))
            out += "***";
        else
            AppendLogSafe(out, part.substr(nEq + 1));
    }
    return out;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::optional<uint32_t> ParseMID(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t nValue = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        nValue = nValue * 10 + static_cast<uint64_t>(c - '0');
    }
    if (nValue == 0 || nValue > 2147483647u)
        return std::nullopt;
    return static_cast<uint32_t>(nValue);
}

std::optional<int64_t> ParseAmountCents(std::string_view text) {
    size_t nDot = text.find('.');
    std::string_view whole = text.substr(0, nDot);
    std::string_view frac =
        nDot == std::string_view::npos ? std::string_view{} : text.substr(nDot + 1);
    // Up to a trillion dollars: far beyond any sale, far below int64 overflow in tax products.
    if (whole.empty() || whole.size() > 12 || frac.size() > 2)
        return std::nullopt;
    if (nDot != std::string_view::npos && frac.empty())
        return std::nullopt;
    int64_t nCents = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        nCents = nCents * 10 + (c - '0');
    }
    for (size_t i = 0; i < 2; ++i) {
        int nDigit = 0;
        if (i < frac.size()) {
            if (frac[i] < '0' || frac[i] > '9')
                return std::nullopt;
            nDigit = frac[i] - '0';
        }
        nCents = nCents * 10 + nDigit;
    }
    return nCents;
}

} // namespace zentab
