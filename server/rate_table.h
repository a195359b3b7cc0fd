#pragma once
// The rate table: one row per ZIP code with its names and rates, read from the CSV file that
// data/README.md documents. Immutable once parsed; the server swaps whole tables on reload.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct RATE_ROW {
    std::string strZIP;    // five digits
    std::string strState;  // two-letter postal code
    std::string strCounty; // UTF-8
    std::string strCity;   // UTF-8
    double fStateRate;
    double fCountyRate;
    double fCityRate;
    double fSpecialRate; // special districts: in the combined rate only
    double fCombinedRate;
};

class CRateTable {
public:
    // Parses the whole text; on failure returns false and says where and why in strError.
    bool Parse(std::string_view text, std::string& strError);
    bool LoadFile(const std::string& strPath, std::string& strError);

    const RATE_ROW* FindZIP(std::string_view zip) const;
    // Rows of one city (case-insensitive), narrowed to a county when one is given; by ZIP.
    std::vector<const RATE_ROW*> FindCity(std::string_view state, std::string_view county,
                                          std::string_view city) const;
    size_t size() const { return m_rows.size(); }

private:
    std::vector<RATE_ROW> m_rows;
    std::unordered_map<std::string, size_t> m_byZIP;
    std::unordered_map<std::string, std::vector<size_t>> m_byCity; // key: "ST|lower city"
};

// The postal code of a state given as a code or as its name, any case; empty when unknown.
std::string NormalizeState(std::string_view state);

// Reads a rate text of the table ("6.25", "0", "8.875"): digits, an optional fraction, at most
// 100. Returns false for anything else.
bool ParseRateText(std::string_view text, double& fRate);
