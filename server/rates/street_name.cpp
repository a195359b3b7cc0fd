#include "server/rates/street_name.h"

#include "support/ascii.h"

#include <array>
#include <utility>
#include <vector>

namespace zentab {

namespace {

using WORD_PAIR = std::pair<std::string_view, std::string_view>;

// The common street suffixes in their postal abbreviations. Both the long form and the usual
// other spellings map to the one short form; a word not listed stays as it is, which both sides
// of a lookup do alike.
constexpr std::array<WORD_PAIR, 52> kSuffixes = {{
    {"ALLEY", "ALY"},    {"ALLY", "ALY"},      {"AVENUE", "AVE"},      {"AV", "AVE"},
    {"AVEN", "AVE"},     {"AVNUE", "AVE"},     {"BOULEVARD", "BLVD"},  {"BOUL", "BLVD"},
    {"BRIDGE", "BRG"},   {"CENTER", "CTR"},    {"CIRCLE", "CIR"},      {"CIRC", "CIR"},
    {"COURT", "CT"},     {"COVE", "CV"},       {"CRESCENT", "CRES"},   {"CROSSING", "XING"},
    {"DRIVE", "DR"},     {"DRV", "DR"},        {"EXPRESSWAY", "EXPY"}, {"EXPRESS", "EXPY"},
    {"FREEWAY", "FWY"},  {"HEIGHTS", "HTS"},   {"HIGHWAY", "HWY"},     {"HIWAY", "HWY"},
    {"JUNCTION", "JCT"}, {"LANE", "LN"},       {"LOOP", "LOOP"},       {"MOUNTAIN", "MTN"},
    {"PARKWAY", "PKWY"}, {"PARKWY", "PKWY"},   {"PKY", "PKWY"},        {"PLACE", "PL"},
    {"PLAZA", "PLZ"},    {"POINT", "PT"},      {"RIDGE", "RDG"},       {"ROAD", "RD"},
    {"ROUTE", "RTE"},    {"SQUARE", "SQ"},     {"STREET", "ST"},       {"STR", "ST"},
    {"STRT", "ST"},      {"TERRACE", "TER"},   {"TERR", "TER"},        {"TRAIL", "TRL"},
    {"TRAILS", "TRL"},   {"TURNPIKE", "TPKE"}, {"VALLEY", "VLY"},      {"VIEW", "VW"},
    {"VILLAGE", "VLG"},  {"WAY", "WAY"},       {"PIKE", "PIKE"},       {"RUN", "RUN"},
}};

constexpr std::array<WORD_PAIR, 8> kDirections = {{
    {"NORTH", "N"},
    {"SOUTH", "S"},
    {"EAST", "E"},
    {"WEST", "W"},
    {"NORTHEAST", "NE"},
    {"NORTHWEST", "NW"},
    {"SOUTHEAST", "SE"},
    {"SOUTHWEST", "SW"},
}};

// Words that start the secondary part of an address line: the unit, not the street.
constexpr std::array<std::string_view, 21> kUnits = {
    "APT",  "APARTMENT", "UNIT", "STE",  "SUITE", "BLDG", "BUILDING", "FL",   "FLOOR", "RM", "ROOM",
    "DEPT", "LOT",       "SPC",  "TRLR", "OFC",   "HNGR", "SLIP",     "PIER", "BSMT",  "#",
};

std::string_view Lookup(std::string_view word, const auto& table) {
    for (const WORD_PAIR& pair : table) {
        if (pair.first == word)
            return pair.second;
    }
    return {};
}

bool IsDirection(std::string_view word) {
    if (!Lookup(word, kDirections).empty())
        return true;
    for (const WORD_PAIR& pair : kDirections) {
        if (pair.second == word)
            return true;
    }
    return false;
}

bool IsUnit(std::string_view word) {
    if (word.starts_with('#'))
        return true;
    for (std::string_view unit : kUnits) {
        if (unit == word)
            return true;
    }
    return false;
}

} // namespace

std::string NormalizeStreet(std::string_view street) {
    // Upper case; periods, commas and other punctuation are blanks ("N. Main St." is
    // "N MAIN ST"). A '#' stays: it marks a unit even when written against the number ("#5").
    std::vector<std::string> words;
    std::string strWord;
    auto endWord = [&]() {
        if (!strWord.empty())
            words.push_back(std::move(strWord));
        strWord.clear();
    };
    for (char c : street) {
        const bool bLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (bLetter || IsAsciiDigit(c) || c == '#' || c == '/' || c == '-' ||
            static_cast<unsigned char>(c) >= 0x80) {
            if (c == '#')
                endWord();
            strWord += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        } else if (c == '\'') {
            continue; // "O'Neil" and "ONeil" are one street
        } else {
            endWord();
        }
    }
    endWord();
    // A unit designator ends the street. As the first word it is the name itself ("Suite
    // Road"), unless a number or nothing follows it ("Apt 4", "#5": a unit, no street).
    if (!words.empty() && IsUnit(words[0]) &&
        (words[0].starts_with('#') || words.size() == 1 ||
         (!words[1].empty() && IsAsciiDigit(words[1][0]))))
        return {};
    for (size_t i = 1; i < words.size(); ++i) {
        if (IsUnit(words[i])) {
            words.resize(i);
            break;
        }
    }
    if (words.empty())
        return {};
    // A directional after the name, then the suffix before it, then one before the name; each
    // only while a name word is left, so that "North Avenue" keeps a name.
    size_t nEnd = words.size();
    if (nEnd >= 2 && IsDirection(words[nEnd - 1])) {
        std::string_view shortForm = Lookup(words[nEnd - 1], kDirections);
        if (!shortForm.empty())
            words[nEnd - 1] = shortForm;
        --nEnd;
    }
    if (nEnd >= 2) {
        std::string_view shortForm = Lookup(words[nEnd - 1], kSuffixes);
        if (!shortForm.empty())
            words[nEnd - 1] = shortForm;
    }
    if (words.size() >= 2) {
        std::string_view shortForm = Lookup(words[0], kDirections);
        if (!shortForm.empty())
            words[0] = shortForm;
    }
    std::string strStreet;
    for (const std::string& word : words) {
        if (!strStreet.empty())
            strStreet += ' ';
        strStreet += word;
    }
    return strStreet;
}

bool ParseStreetLine(std::string_view line, uint32_t& nHouse, std::string& strStreet) {
    line = TrimAscii(line);
    size_t nDigits = 0;
    uint64_t nValue = 0;
    while (nDigits < line.size() && IsAsciiDigit(line[nDigits])) {
        nValue = nValue * 10 + static_cast<uint64_t>(line[nDigits] - '0');
        if (nValue > 0xFFFFFFFFu)
            return false;
        ++nDigits;
    }
    if (nDigits == 0)
        return false;
    // "123A", "123-B" and "123 1/2" are house 123: what follows the number up to the first blank
    // belongs to the house, and a fraction is the next word.
    size_t nAt = nDigits;
    while (nAt < line.size() && !IsAsciiSpace(line[nAt]) && line[nAt] != ',')
        ++nAt;
    std::string_view rest = TrimAscii(line.substr(nAt));
    if (size_t nSlash = rest.find('/'); nSlash != std::string_view::npos && nSlash < 4 &&
                                        !rest.empty() && IsAsciiDigit(rest.front())) {
        size_t nEnd = rest.find(' ');
        rest = nEnd == std::string_view::npos ? std::string_view{} : rest.substr(nEnd);
    }
    nHouse = static_cast<uint32_t>(nValue);
    strStreet = NormalizeStreet(rest);
    return !strStreet.empty();
}

} // namespace zentab
