#pragma once
// The ZIP directory (data/zip-directory.csv): zip,state,county,city for every ZIP code. The
// importers take a ZIP code's names from it.

#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>

namespace zentab {

struct ZIP_PLACE {
    std::string strState; // two-letter postal code
    std::string strCounty;
    std::string strCity;
};

class CZIPDirectory {
public:
    bool Parse(std::istream& in, const std::string& strName, std::string& strError);
    bool LoadFile(const std::string& strPath, std::string& strError);
    const ZIP_PLACE* Find(std::string_view zip) const;
    // The state of a ZIP code: the directory's, else that of most listed ZIP codes with the same
    // first three digits (a prefix belongs to one state, a few near lines aside); empty when
    // neither is known.
    std::string StateOf(std::string_view zip) const;
    // Calls visit for each listed ZIP code from strLow to strHigh (five digits each), in order,
    // so that a range costs what the ZIP codes in it cost, not what its width would.
    void ForEachIn(std::string_view strLow, std::string_view strHigh,
                   const std::function<void(const std::string&)>& visit) const;
    size_t size() const { return m_places.size(); }

private:
    std::map<std::string, ZIP_PLACE, std::less<>> m_places; // by ZIP code: ranges are walked
    std::map<std::string, std::string, std::less<>> m_prefixStates; // 3 digits -> state
};

} // namespace zentab
