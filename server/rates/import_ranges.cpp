#include "server/rates/import_ranges.h"

#include "server/rates/import_csv.h"
#include "server/rates/import_day.h"
#include "server/rates/import_fraction.h"
#include "server/rates/open_ranges.h"
#include "server/rates/street_name.h"
#include "support/ascii.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <queue>
#include <tuple>

namespace zentab {

namespace {

// Streamlined boundary records, counted from 0 (0 is the record type): 3 and 4 the low and high
// house number, 5 the side (O, E or B), 6 to 9 the street's pre-directional, name, suffix and
// post-directional, 15 the ZIP code, 17 and 18 the low ZIP code and its +4, 19 and 20 the high.
// The same in the 89-field and the 87-field layout.
constexpr size_t kHouseLow = 3, kHouseHigh = 4, kSide = 5, kPreDirection = 6, kPostDirection = 9;
constexpr size_t kZIP = 15, kZIPLow = 17, kPlus4Low = 18, kZIPHigh = 19, kPlus4High = 20;

// One to nMaxDigits digits, blanks around them allowed.
bool ReadNumber(const std::string& text, size_t nMaxDigits, uint32_t& nValue) {
    return ParseDigits(TrimAscii(text), 1, nMaxDigits, nValue);
}

} // namespace

bool ParseSideLetter(std::string_view letter, uint8_t& nSide) {
    const std::string strSide = AsciiLower(TrimAscii(letter));
    if (strSide == "o")
        nSide = SIDE_ODD;
    else if (strSide == "e")
        nSide = SIDE_EVEN;
    else if (strSide == "b" || strSide.empty())
        nSide = SIDE_BOTH;
    else
        return false;
    return true;
}

void AddSSTRange(const std::vector<std::string>& f, const CAPTURED_CANDIDATES& pieces,
                 CImportSink& sink) {
    if (pieces.empty())
        return; // no rate known for its days, or a ZIP code without names: said already
    const std::string& strWhere = pieces.front().second.strWhere;
    RANGE_CANDIDATE range;
    range.bAddress = f[0] == "A" || f[0] == "a";
    std::string strZIP, strZIPHigh;
    if (range.bAddress) {
        strZIP = f[kZIP].empty() ? f[kZIPLow] : f[kZIP];
        strZIPHigh = strZIP;
        if (!ReadNumber(f[kHouseLow], 9, range.nLow) || !ReadNumber(f[kHouseHigh], 9, range.nHigh))
            return sink.LeaveOutRange(strWhere, "address records whose house numbers are not "
                                                "plain numbers");
        if (!ParseSideLetter(f[kSide], range.nSide))
            return sink.LeaveOutRange(strWhere, "address records whose side is not O, E or B");
        std::string strStreet;
        for (size_t i = kPreDirection; i <= kPostDirection; ++i)
            strStreet += f[i] + " ";
        strStreet = NormalizeStreet(strStreet);
        if (strStreet.empty())
            return sink.LeaveOutRange(strWhere, "address records without a street name");
        range.nStreet = sink.RangeStreet(strStreet);
    } else {
        strZIP = f[kZIPLow];
        strZIPHigh = f[kZIPHigh].empty() ? f[kZIPLow] : f[kZIPHigh];
        if (!ReadNumber(f[kPlus4Low], 4, range.nLow) ||
            !ReadNumber(f[kPlus4High].empty() ? f[kPlus4Low] : f[kPlus4High], 4, range.nHigh) ||
            f[kPlus4Low].size() != 4)
            return sink.LeaveOutRange(strWhere, "ZIP+4 records without a four-digit +4 range");
    }
    uint32_t nZIP = 0;
    uint32_t nZIPHigh = 0;
    if (!ReadNumber(strZIP, 5, nZIP) || strZIP.size() != 5 ||
        !ReadNumber(strZIPHigh, 5, nZIPHigh) || strZIPHigh.size() != 5)
        return sink.LeaveOutRange(strWhere, "range records without a five-digit ZIP code");
    if (nZIPHigh < nZIP || (nZIPHigh == nZIP && range.nLow > range.nHigh))
        return sink.LeaveOutRange(strWhere, "range records whose low end is above the high one");
    // A ZIP+4 range may run on into the next ZIP codes (55012-0011 to 55013-9999): each ZIP code
    // it reaches gets its part, from its low +4 (or 0000) to its high +4 (or 9999). The pieces are
    // those of the ZIP codes the directory lists in the state, so a wide range costs no more than
    // those.
    const uint32_t nLow = range.nLow;
    const uint32_t nHigh = range.nHigh;
    for (const auto& [strPieceZIP, candidate] : pieces) {
        const uint32_t nPieceZIP = static_cast<uint32_t>(std::stoul(strPieceZIP));
        if (nPieceZIP < nZIP || nPieceZIP > nZIPHigh)
            continue;
        range.nZIP = nPieceZIP;
        range.nLow = nPieceZIP == nZIP ? nLow : 0;
        range.nHigh = nPieceZIP == nZIPHigh ? nHigh : 9999;
        range.nCandidate = sink.RangeCandidate(candidate);
        sink.AddRange(range);
    }
}

void AddWARange(const std::vector<std::string>& f, const CANDIDATE& candidate, CImportSink& sink) {
    if (!sink.Options().bKeepRanges)
        return;
    RANGE_CANDIDATE range;
    range.nZIP = static_cast<uint32_t>(std::stoul(f[0])); // five digits, checked by the reader
    if (f[1].size() != 4 || f[2].size() != 4 || !ReadNumber(f[1], 4, range.nLow) ||
        !ReadNumber(f[2], 4, range.nHigh))
        return sink.LeaveOutRange(candidate.strWhere,
                                  "ZIP+4 records without a four-digit +4 range");
    if (range.nLow > range.nHigh)
        return sink.LeaveOutRange(candidate.strWhere,
                                  "range records whose low end is above the high one");
    range.nCandidate = sink.RangeCandidate(candidate);
    sink.AddRange(range);
}

void NoteRangesLeftOut(CImportSink& sink) {
    for (const auto& [strReason, counted] : sink.RangesLeftOut())
        sink.Report().notes.push_back(std::to_string(counted.first) + " " + strReason +
                                      " were left out (the 5-digit rows answer there), e.g. " +
                                      counted.second);
}

namespace {} // namespace

void WriteRanges(CImportSink& sink, const std::map<std::string, ZIP_PLACE>& places,
                 std::ostream& out) {
    std::vector<RANGE_CANDIDATE>& ranges = sink.Ranges();
    auto candidate = [&](const RANGE_CANDIDATE& r) -> const CANDIDATE& {
        return sink.RangeCandidateOf(r.nCandidate);
    };
    // By kind and place, then low end, then first day, the lowest combined rate first: of
    // ranges that share numbers on the same days, the first is kept.
    auto key = [&](const RANGE_CANDIDATE& r) {
        return std::make_tuple(r.bAddress, r.nZIP, r.nStreet, r.nLow, candidate(r).nFirst,
                               candidate(r).Combined());
    };
    std::stable_sort(
        ranges.begin(), ranges.end(),
        [&](const RANGE_CANDIDATE& a, const RANGE_CANDIDATE& b) { return key(a) < key(b); });
    size_t nNoRow = 0, nOtherState = 0, nCovered = 0;
    std::string strNoRow, strOtherState, strCovered;
    COpenRanges<> open; // kept ranges of the place that may reach on
    bool bZIP4Header = false, bAddressHeader = false;
    // What follows a range's place and numbers is the same for every range of one candidate
    // and place: made once for each candidate (the rates, period and codes) and each ZIP code.
    std::vector<std::string> tails(sink.RangeCandidateCount());
    char szZIP[8] = "";
    uint32_t nPlaceZIP = UINT32_MAX;
    auto itPlace = places.end();
    std::string strPlace; // ",COUNTY,CITY" of the ZIP code at hand
    for (size_t i = 0; i < ranges.size(); ++i) {
        const RANGE_CANDIDATE& r = ranges[i];
        const CANDIDATE& c = candidate(r);
        if (r.nZIP != nPlaceZIP) {
            nPlaceZIP = r.nZIP;
            std::snprintf(szZIP, sizeof szZIP, "%05u", r.nZIP);
            itPlace = places.find(szZIP);
            if (itPlace != places.end())
                strPlace = ',' + itPlace->second.strCounty + ',' + itPlace->second.strCity;
        }
        if (itPlace == places.end()) {
            if (nNoRow++ == 0)
                strNoRow = c.strWhere;
            continue;
        }
        if (itPlace->second.strState != c.strState) {
            if (nOtherState++ == 0)
                strOtherState = c.strWhere;
            continue;
        }
        if (i == 0 || ranges[i - 1].nZIP != r.nZIP || ranges[i - 1].bAddress != r.bAddress ||
            ranges[i - 1].nStreet != r.nStreet)
            open.Clear();
        open.Reach(r.nLow);
        if (open.Covers(r.nSide, c.nFirst, c.nLast)) {
            if (nCovered++ == 0)
                strCovered = c.strWhere;
            continue;
        }
        open.Keep(r.nSide, r.nHigh, c.nFirst, c.nLast);
        if (!r.bAddress && !bZIP4Header) {
            out << "zip,plus4_low,plus4_high,state,county,city,state_rate,county_rate,city_rate,"
                   "special_rate,combined_rate,first_day,last_day,county_code,city_code,"
                   "special_name,special_code\n";
            bZIP4Header = true;
        }
        if (r.bAddress && !bAddressHeader) {
            out << "zip,street,house_low,house_high,side,state,county,city,state_rate,"
                   "county_rate,city_rate,special_rate,combined_rate,first_day,last_day,"
                   "county_code,city_code,special_name,special_code\n";
            bAddressHeader = true;
        }
        std::string& strTail = tails[r.nCandidate];
        if (strTail.empty()) {
            for (int64_t n : c.rates)
                strTail += ',' + FormatPercent(n);
            strTail += ',' + FormatPercent(c.Combined()) + ',' +
                       (c.nFirst <= kOpenFirstDay ? "" : FormatDay(c.nFirst)) + ',' +
                       (c.nLast >= kOpenLastDay ? "" : FormatDay(c.nLast)) + ',' +
                       c.codes.strCounty + ',' + c.codes.strCity + ',' + c.codes.strSpecialName +
                       ',' + c.codes.strSpecial + '\n';
        }
        out.write(szZIP, 5);
        char szNumbers[48];
        int nNumbers = 0;
        if (r.bAddress) {
            out << ',' << sink.RangeStreetOf(r.nStreet);
            nNumbers = std::snprintf(szNumbers, sizeof szNumbers, ",%u,%u,%s", r.nLow, r.nHigh,
                                     r.nSide == SIDE_ODD    ? "odd"
                                     : r.nSide == SIDE_EVEN ? "even"
                                                            : "both");
        } else {
            nNumbers = std::snprintf(szNumbers, sizeof szNumbers, ",%04u,%04u", r.nLow, r.nHigh);
        }
        out.write(szNumbers, nNumbers);
        out << ',' << c.strState << strPlace << strTail;
        ++(r.bAddress ? sink.Report().nAddressRanges : sink.Report().nZIP4Ranges);
    }
    IMPORT_REPORT& report = sink.Report();
    if (nNoRow)
        report.notes.push_back(std::to_string(nNoRow) +
                               " ZIP+4 and address ranges were left out: their ZIP code got no "
                               "5-digit row to fall back on, e.g. " +
                               strNoRow);
    if (nOtherState)
        report.notes.push_back(std::to_string(nOtherState) +
                               " ZIP+4 and address ranges were left out: their ZIP code is in "
                               "another state, e.g. " +
                               strOtherState);
    if (nCovered)
        report.notes.push_back(std::to_string(nCovered) +
                               " ZIP+4 and address ranges were left out: they share numbers on "
                               "the same days with a range of the same place that starts lower "
                               "or, starting at the same number, has a lower or equal rate, "
                               "e.g. " +
                               strCovered);
    std::vector<RANGE_CANDIDATE>().swap(ranges);
    sink.FreeRanges();
}

} // namespace zentab
