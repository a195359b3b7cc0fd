#pragma once
// Saved rates: the last good answer of the rate service per ZIP code and per place, kept in a file
// of the user's so that the calculator can still show rates, with their date, while every rate
// host is unreachable. A file of lines "YYYY-MM-DD<TAB>KEY<TAB>ANSWER", appended to as answers
// come in; the last line of a key is its answer, and the order of the keys' last lines is the
// order of their use.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The most entries the file keeps; the least recently used go first.
inline constexpr std::size_t nMaxSavedRates = 10000;

struct SAVED_ANSWER {
    std::int64_t nDay = 0; // the calendar day it was answered, in days since 1970-01-01
    std::string strAnswer; // the service's rate line without its line end
};

class CSavedRates {
public:
    // nCompactBytes: the file is rewritten with its nMaxEntries most recent keys when it grows
    // beyond this; 0 for the default, room for twice the entries at 256 bytes a line.
    CSavedRates(std::filesystem::path path, std::size_t nMaxEntries,
                std::uintmax_t nCompactBytes = 0);

    // Keeps the answer as the key's newest, written to the file at once. False when the file
    // cannot be written (the answer is then not kept) or the texts cannot be a line of it.
    bool Remember(const std::string& strKey, const SAVED_ANSWER& answer);
    // The key's saved answer when it was answered from nFromDay to nToDay; it then becomes the
    // most recently used. nullopt when there is none, or only an older (or later) one.
    std::optional<SAVED_ANSWER> Recall(const std::string& strKey, std::int64_t nFromDay,
                                       std::int64_t nToDay);

    const std::filesystem::path& path() const { return m_path; }

private:
    struct ENTRY {
        std::string strKey;
        SAVED_ANSWER answer;
    };

    void LoadIfChanged();
    void Use(const std::string& strKey, const SAVED_ANSWER& answer);
    bool Append(const std::string& strKey, const SAVED_ANSWER& answer);
    void Compact();

    const std::filesystem::path m_path;
    const std::size_t m_nMaxEntries;
    const std::uintmax_t m_nCompactBytes;
    std::mutex m_mutex;
    // Least recently used first; the map points into the list.
    std::list<ENTRY> m_entries;
    std::unordered_map<std::string, std::list<ENTRY>::iterator> m_byKey;
    // The file's size when it was read or last written by this object: another size means another
    // process has written it since, and it is read again.
    std::optional<std::uintmax_t> m_nKnownSize;
};

// The keys: a ZIP code as asked, or a place as its city, county and state were asked (case and
// surrounding blanks do not count). Texts are the calculator's 8-bit texts.
std::string SavedRatesKeyZIP(std::string_view zip);
std::string SavedRatesKeyPlace(std::string_view city, std::string_view county,
                               std::string_view state);

// Where the file lives on this platform (saved_rates_path_*.cpp); empty when there is no place
// for it (no home folder).
std::filesystem::path SavedRatesPath();

// The one store of the process, at SavedRatesPath() and nMaxSavedRates entries. Made on first use.
CSavedRates& TheSavedRates();

// Today's calendar day in local time, in days since 1970-01-01. A test may point it elsewhere.
using SAVED_RATES_TODAY = std::int64_t (*)();
extern SAVED_RATES_TODAY pfnSavedRatesToday;

// "Quenmark could not be reached: these are the rates of December 17, 2026."
std::string SavedRatesMessage(std::int64_t nDay);
