// The saved-rates file. Appending a line per answer keeps the common path (a good answer) to one
// small write, even for a batch of thousands of orders; the file is read only when an answer is
// needed from it (every host failed) or when it has grown enough to be rewritten. Several
// processes may use the file at once: lines are appended whole in one write, and a rewrite goes
// to a file of its own that replaces the old one in one rename, so a reader sees one or the other.
// An answer another process appends while this one rewrites may be lost; the file is a copy of
// answers, and the next answer for that place puts it back.

#include "taxcalc/saved_rates.h"

#include "support/ascii.h"
#include "support/civil_day.h"
#include "support/debug.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace {

constexpr std::uintmax_t cbTypicalLineRoom = 256;

// A text that a line of the file can hold as one field.
bool IsFieldText(std::string_view text) {
    return text.find_first_of("\t\r\n") == std::string_view::npos;
}

std::string AsciiUpperTrimmed(std::string_view text) {
    std::string strOut(TrimAscii(text));
    for (char& ch : strOut) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return strOut;
}

std::int64_t LocalToday() {
    // localtime's result is shared by the process; the parallel queries of a batch ask one at a
    // time and copy what they need at once.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const std::time_t now = std::time(nullptr);
    const std::tm* ptm = std::localtime(&now);
    if (ptm == nullptr) {
        return static_cast<std::int64_t>(now / 86400);
    }
    return DaysFromCivil(ptm->tm_year + 1900, static_cast<unsigned>(ptm->tm_mon + 1),
                         static_cast<unsigned>(ptm->tm_mday));
}

// A path for the log, as UTF-8: on Windows the path is wide, and a narrow conversion of a
// profile folder's name outside the code page would throw.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string FormatLine(const std::string& strKey, const SAVED_ANSWER& answer) {
    return FormatIsoDay(answer.nDay) + "\t" + strKey + "\t" + answer.strAnswer + "\n";
}

} // namespace

SAVED_RATES_TODAY pfnSavedRatesToday = &LocalToday;

CSavedRates::CSavedRates(std::filesystem::path path, std::size_t nMaxEntries,
                         std::uintmax_t nCompactBytes)
    : m_path(std::move(path)), m_nMaxEntries(nMaxEntries),
      m_nCompactBytes(nCompactBytes != 0
                          ? nCompactBytes
                          : 2 * cbTypicalLineRoom * static_cast<std::uintmax_t>(nMaxEntries)) {}

void CSavedRates::Use(const std::string& strKey, const SAVED_ANSWER& answer) {
    const auto it = m_byKey.find(strKey);
    if (it != m_byKey.end()) {
        m_entries.erase(it->second);
        m_byKey.erase(it);
    }
    m_entries.push_back({strKey, answer});
    m_byKey[strKey] = std::prev(m_entries.end());
    while (m_entries.size() > m_nMaxEntries) {
        m_byKey.erase(m_entries.front().strKey);
        m_entries.pop_front();
    }
}

void CSavedRates::LoadIfChanged() {
    std::error_code error;
    const std::uintmax_t nSize = std::filesystem::file_size(m_path, error);
    if (error) {
        // No file (yet, or any more): nothing is saved.
        m_entries.clear();
        m_byKey.clear();
        m_nKnownSize = 0;
        return;
    }
    if (m_nKnownSize && *m_nKnownSize == nSize) {
        return;
    }
    m_entries.clear();
    m_byKey.clear();
    std::ifstream in(m_path, std::ios::binary);
    // A line that is not "day<TAB>key<TAB>answer" (a write cut short, an edit) is passed over.
    for (std::string strLine; std::getline(in, strLine);) {
        const std::size_t nTab1 = strLine.find('\t');
        const std::size_t nTab2 =
            nTab1 == std::string::npos ? std::string::npos : strLine.find('\t', nTab1 + 1);
        std::int64_t nDay = 0;
        if (nTab2 == std::string::npos || nTab2 == nTab1 + 1 || nTab2 + 1 == strLine.size() ||
            !ParseIsoDay(std::string_view(strLine).substr(0, nTab1), nDay)) {
            continue;
        }
        Use(strLine.substr(nTab1 + 1, nTab2 - nTab1 - 1), {nDay, strLine.substr(nTab2 + 1)});
    }
    m_nKnownSize = nSize;
}

bool CSavedRates::Append(const std::string& strKey, const SAVED_ANSWER& answer) {
    std::error_code error;
    std::filesystem::create_directories(m_path.parent_path(), error);
    const std::uintmax_t nBefore = std::filesystem::file_size(m_path, error);
    const std::uintmax_t nSizeBefore = error ? 0 : nBefore;
    const std::string strLine = FormatLine(strKey, answer);
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::app);
        // One write of the whole line, so that lines of several processes do not interleave.
        out.rdbuf()->pubsetbuf(nullptr, 0);
        out.write(strLine.data(), static_cast<std::streamsize>(strLine.size()));
        out.close();
        if (!out) {
            theDebug.Printf("Error: cannot write saved rates to %s", PathText(m_path).c_str());
            return false;
        }
    }
    // Keeping what is in memory current saves reading the file back; a size that another
    // process's line has changed as well makes the next use read it.
    if (m_nKnownSize && *m_nKnownSize == nSizeBefore) {
        Use(strKey, answer);
        m_nKnownSize = nSizeBefore + strLine.size();
    } else {
        m_nKnownSize.reset();
    }
    if (nSizeBefore + strLine.size() > m_nCompactBytes) {
        Compact();
    }
    return true;
}

void CSavedRates::Compact() {
    LoadIfChanged();
    std::filesystem::path temp = m_path;
    temp += ".new";
    std::string strText;
    for (const ENTRY& entry : m_entries) {
        strText += FormatLine(entry.strKey, entry.answer);
    }
    std::error_code error;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(strText.data(), static_cast<std::streamsize>(strText.size()));
        out.close();
        if (!out) {
            theDebug.Printf("Error: cannot write %s", PathText(temp).c_str());
            std::filesystem::remove(temp, error);
            return;
        }
    }
    std::filesystem::rename(temp, m_path, error);
    if (error) {
        theDebug.Printf("Error: cannot replace %s: %s", PathText(m_path).c_str(),
                        error.message().c_str());
        std::filesystem::remove(temp, error);
        m_nKnownSize.reset();
        return;
    }
    m_nKnownSize = strText.size();
}

bool CSavedRates::Remember(const std::string& strKey, const SAVED_ANSWER& answer) {
    if (m_path.empty() || strKey.empty() || answer.strAnswer.empty() || !IsFieldText(strKey) ||
        !IsFieldText(answer.strAnswer)) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    return Append(strKey, answer);
}

std::optional<SAVED_ANSWER> CSavedRates::Recall(const std::string& strKey, std::int64_t nFromDay,
                                                std::int64_t nToDay) {
    if (m_path.empty()) {
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    LoadIfChanged();
    const auto it = m_byKey.find(strKey);
    if (it == m_byKey.end() || it->second->answer.nDay < nFromDay ||
        it->second->answer.nDay > nToDay) {
        return std::nullopt;
    }
    const SAVED_ANSWER answer = it->second->answer;
    // A use counts as one: the line goes to the end of the file as well, so that the next
    // process sees the same order.
    Append(strKey, answer);
    return answer;
}

std::string SavedRatesKeyZIP(std::string_view zip) {
    return "ZIP " + AsciiUpperTrimmed(zip);
}

std::string SavedRatesKeyPlace(std::string_view city, std::string_view county,
                               std::string_view state) {
    // A "|" cannot be told from the separator, so such a name gets no key of its own.
    for (std::string_view part : {city, county, state}) {
        if (part.find('|') != std::string_view::npos) {
            return std::string();
        }
    }
    return "PLACE " + AsciiUpperTrimmed(city) + "|" + AsciiUpperTrimmed(county) + "|" +
           AsciiUpperTrimmed(state);
}

CSavedRates& TheSavedRates() {
    // One store per path, looked up at each use: a program's path stays the one it started with,
    // while tests give each case a settings folder of its own. Stores are never destroyed: a query
    // may still run while other globals are torn down.
    static std::mutex mutex;
    static std::vector<CSavedRates*>* pStores = new std::vector<CSavedRates*>;
    const std::filesystem::path path = SavedRatesPath();
    const std::lock_guard<std::mutex> lock(mutex);
    for (CSavedRates* pStore : *pStores) {
        if (pStore->path() == path) {
            return *pStore;
        }
    }
    pStores->push_back(new CSavedRates(path, nMaxSavedRates));
    return *pStores->back();
}

std::string SavedRatesMessage(std::int64_t nDay) {
    static const char* const aszMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
    const CIVIL_DATE date = CivilFromDays(nDay);
    return "Quenmark could not be reached: these are the rates of " +
           std::string(aszMonths[(date.nMonth - 1) % 12]) + " " + std::to_string(date.nDay) + ", " +
           std::to_string(date.nYear) + ".";
}
