#include "server/http/query_string.h"

#include "support/ascii.h"
#include "support/cp1252.h"

namespace zentab {

namespace {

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
            int hi = HexDigitValue(in[i + 1]);
            int lo = HexDigitValue(in[i + 2]);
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
    const std::string lower = AsciiLower(key);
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

// Calls part(text) for each '&'-separated part of a query, empty parts included, in order.
template <typename F> void ForEachQueryPart(std::string_view query, F part) {
    size_t nPos = 0;
    while (nPos <= query.size()) {
        size_t nEnd = query.find('&', nPos);
        if (nEnd == std::string_view::npos)
            nEnd = query.size();
        if (!part(query.substr(nPos, nEnd - nPos)))
            return;
        nPos = nEnd + 1;
    }
}

} // namespace

bool DecodeQuery(std::string_view query, std::vector<QUERY_PARAM>& params) {
    params.clear();
    bool bDecoded = true;
    ForEachQueryPart(query, [&](std::string_view part) {
        if (part.empty())
            return true;
        QUERY_PARAM param;
        size_t nEq = part.find('=');
        param.bHasValue = nEq != std::string_view::npos;
        std::string strRaw;
        if (!DecodeComponent(part.substr(0, nEq), param.strKey))
            return bDecoded = false;
        if (param.bHasValue) {
            if (!DecodeComponent(part.substr(nEq + 1), strRaw))
                return bDecoded = false;
            param.strValue = Cp1252ToUtf8(strRaw);
        }
        params.push_back(std::move(param));
        return true;
    });
    return bDecoded;
}

const QUERY_PARAM* FindParam(const std::vector<QUERY_PARAM>& params, std::string_view key) {
    for (const QUERY_PARAM& p : params) {
        if (p.strKey == key)
            return &p;
    }
    return nullptr;
}

std::string MaskTargetForLog(std::string_view target) {
    std::string out;
    size_t nQuery = target.find('?');
    AppendLogSafe(out, target.substr(0, nQuery));
    if (nQuery == std::string_view::npos)
        return out;
    out.push_back('?');
    bool bFirst = true;
    ForEachQueryPart(target.substr(nQuery + 1), [&](std::string_view part) {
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
            return true;
        out.push_back('=');
        if (IsPasswordKey(strKey) || IsPasswordKey(rawKey))
            out += "***";
        else
            AppendLogSafe(out, part.substr(nEq + 1));
        return true;
    });
    return out;
}

} // namespace zentab
