#include "server/rates/import_writer.h"

#include "server/rates/import_choice.h"
#include "server/rates/import_day.h"
#include "server/rates/import_fraction.h"

#include <sstream>
#include <vector>

namespace zentab {

void WriteTable(CImportSink& sink, const CZIPDirectory& directory, std::string& strTable) {
    IMPORT_REPORT& report = sink.Report();
    std::ostringstream out;
    out << "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
           "first_day,last_day\n";
    std::vector<std::string> several;
    std::vector<CANDIDATE> candidates;
    for (const auto& [strZIP, all] : sink.Candidates()) {
        const ZIP_PLACE* pPlace = directory.Find(strZIP);
        if (!pPlace) {
            sink.Refuse(all.front().strWhere,
                        "ZIP " + strZIP + " is not in the ZIP directory, so it has no names");
            continue;
        }
        // A row holds the names of the ZIP code's own state, so it must be that state's: a row
        // of another state (a boundary file reaching over a state line, a file that lists a
        // neighbour's ZIP code) would pair one state's rates with another's places.
        candidates.clear();
        for (const CANDIDATE& c : all)
            if (c.strState == pPlace->strState)
                candidates.push_back(c);
        if (candidates.empty()) {
            sink.Refuse(all.front().strWhere, "ZIP " + strZIP + " is in " + pPlace->strState +
                                                  " (ZIP directory), not in " +
                                                  all.front().strState);
            continue;
        }
        bool bSeveral = false;
        std::vector<ROW> rows = ChooseRows(candidates, bSeveral);
        if (bSeveral)
            several.push_back(strZIP);
        if (!rows.empty())
            ++report.nZIPs;
        for (const ROW& r : rows) {
            int64_t nCombined = r.rates[0] + r.rates[1] + r.rates[2] + r.rates[3];
            out << strZIP << ',' << r.strState << ',' << pPlace->strCounty << ','
                << pPlace->strCity;
            for (int64_t n : r.rates)
                out << ',' << FormatPercent(n);
            out << ',' << FormatPercent(nCombined) << ','
                << (r.nFirst <= kOpenFirstDay ? "" : FormatDay(static_cast<int32_t>(r.nFirst)))
                << ',' << (r.nLast >= kOpenLastDay ? "" : FormatDay(static_cast<int32_t>(r.nLast)))
                << '\n';
            ++report.nRows;
        }
    }
    if (!several.empty()) {
        std::string strList;
        for (size_t i = 0; i < several.size() && i < 20; ++i)
            strList += (i ? " " : "") + several[i];
        if (several.size() > 20)
            strList += " ...";
        report.notes.push_back(std::to_string(several.size()) +
                               " ZIP codes cover several rates at once; each got the lowest "
                               "combined rate: " +
                               strList);
    }
    strTable = out.str();
}

} // namespace zentab
