#pragma once
// The text of a registry export ("Windows Registry Editor Version 5.00"), as the POSIX settings
// store keeps it: parsed into keys and values, edited, and written back without losing anything
// it held. Platform-neutral, so it can be tested and fuzzed anywhere.

#include "support/platform.h"
#include "support/setting_types.h"

#include <string>
#include <string_view>
#include <vector>

// A value line, or a comment line kept in its place.
struct REG_ENTRY {
    bool bComment = false;
    std::string strName; // value name; "" is the key's default value ("@")
    DWORD dwType = dwSettingTypeNone;
    std::string data; // raw registry data (a string value includes its NUL)
    std::string strComment;
};

struct REG_KEY {
    std::vector<std::string> path; // unescaped names, hive first
    std::vector<REG_ENTRY> entries;
};

struct REG_DOCUMENT {
    std::vector<std::string> comments; // comment lines before the first key
    std::vector<REG_KEY> keys;
    // False when some of the text could not be understood: reads use what was parsed, but the
    // document must not replace the file, or the rest would be lost.
    bool bComplete = true;
    // The first line (from 1) that could not be understood; 0 when the fault is not one line's
    // (text that does not decode) or there is none.
    std::size_t nBadLine = 0;
};

REG_DOCUMENT ParseRegText(std::string_view text);
std::string FormatRegText(const REG_DOCUMENT& doc);

// Names of keys and values compare case-insensitively, as in the registry (ASCII and the
// Windows-1252 letters).
bool RegNamesEqual(std::string_view a, std::string_view b);

// Key and value lookup by name; null when missing.
REG_KEY* FindRegKey(REG_DOCUMENT& doc, const std::vector<std::string>& path);
const REG_KEY* FindRegKey(const REG_DOCUMENT& doc, const std::vector<std::string>& path);
const REG_ENTRY* FindRegValue(const REG_KEY& key, std::string_view name);
// Adds the key (and any of its missing ancestors from the first nCreateFrom levels on) at the
// end; returns it. Existing keys are returned as they are.
REG_KEY& EnsureRegKey(REG_DOCUMENT& doc, const std::vector<std::string>& path,
                      std::size_t nCreateFrom);
// Replaces the value of that name (keeping its place and the name's spelling) or appends it.
void SetRegValue(REG_KEY& key, std::string_view name, DWORD dwType, std::string data);

// One key name as it stands between the backslashes of a key line, and back. Characters that
// would break the line or look like a path ("\", "/", "[", "]", "\"", "%", control characters) and
// the names "." and "..", and a leading "-", are written as %XX.
std::string EscapeRegKeyName(std::string_view name);
bool UnescapeRegKeyName(std::string_view text, std::string* pName);
