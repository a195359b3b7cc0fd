#pragma once
// quenmarkd import: turns the rate files that states and rate publishers offer for download into
// our rate table (zip,state,county,city,state_rate,county_rate,city_rate,special_rate,
// combined_rate,first_day,last_day). Rates are carried as whole millionths of a fraction
// (1/10000 percent), so that sums are exact. data/IMPORTING.md describes the formats.

#include "server/rates/rate_table.h"

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Days are counted as in the rate table (days since 1970-01-01, kOpenFirstDay/kOpenLastDay for
// an open bound). "YYYY-MM-DD" for a day; empty for an open bound.
std::string FormatDay(int32_t nDay);
// Reads YYYYMMDD, YYYY-MM-DD or M/D/YYYY; 29991231 and 99991231 read as the open last day.
// Empty text is false.
bool ParseDay(std::string_view text, int32_t& nDay);
// Reads a rate given as a fraction ("0.0625", ".08875", "0") into millionths (62500). Refuses
// signs, exponents, values of 1 or more and precision below a millionth.
bool ParseFraction(std::string_view text, int64_t& nMillionths);
// Millionths of a fraction as the table's percent text: 62500 -> "6.25", 0 -> "0".
std::string FormatPercent(int64_t nMillionths);

struct ZIP_PLACE {
    std::string strState; // two-letter postal code
    std::string strCounty;
    std::string strCity;
};

// The ZIP directory (data/zip-directory.csv): zip,state,county,city for every ZIP code.
class CZIPDirectory {
public:
    bool Parse(std::istream& in, const std::string& strName, std::string& strError);
    bool LoadFile(const std::string& strPath, std::string& strError);
    const ZIP_PLACE* Find(std::string_view zip) const;
    size_t size() const { return m_places.size(); }

private:
    std::unordered_map<std::string, ZIP_PLACE> m_places;
};

struct IMPORT_INPUT {
    std::string strName; // for messages: the file as the operator named it
    std::istream* pIn = nullptr;
};

struct IMPORT_OPTIONS {
    std::string strFormat; // "sst", "zip-csv" or "wa"
    // The period that zip-csv rows get (those files carry no dates); open by default.
    int32_t nFirstDay = kOpenFirstDay;
    int32_t nLastDay = kOpenLastDay;
};

struct IMPORT_REPORT {
    std::vector<std::string> read;    // one line per input: what it held
    std::vector<std::string> refused; // "FILE:LINE: why" for each record left out
    std::vector<std::string> notes;   // decisions the operator should know about
    size_t nZIPs = 0;
    size_t nRows = 0;
};

// Reads every input in the given format and builds the table's text. Returns false for a file
// that cannot be read as that format, with strError naming the file and line; nothing of the
// inputs is then used.
bool ImportRates(const IMPORT_OPTIONS& options, const std::vector<IMPORT_INPUT>& inputs,
                 const CZIPDirectory& directory, std::string& strTable, IMPORT_REPORT& report,
                 std::string& strError);

// "quenmarkd import FORMAT FILES... -o TABLE [--zip-directory FILE] [--first-day D]
// [--last-day D]" with argv[1] == "import" (import_cli.cpp, part of the quenmarkd program only,
// since it writes files the POSIX way). Exit status 0 done, 1 failed, 2 bad usage.
int RunImport(int argc, char** argv);
// The command's lines in "quenmarkd --help".
#define QUENMARKD_IMPORT_USAGE                                                                     \
    "  quenmarkd import FORMAT FILE... -o TABLE [--zip-directory FILE]\n"                          \
    "                  [--first-day YYYY-MM-DD] [--last-day YYYY-MM-DD]\n"                         \
    "      Turns downloaded rate files into a rate table. FORMAT is sst (a Streamlined Sales\n"    \
    "      Tax rate file and boundary file), zip-csv (the monthly ZIP-level CSV; --first-day\n"    \
    "      and --last-day give its rows a period, open by default) or wa (Washington's ZIP+4\n"    \
    "      short file and rates file). City and county names come from the ZIP directory\n"        \
    "      (default: ../share/quenmarkd/zip-directory.csv from the binary's folder, else\n"        \
    "      data/zip-directory.csv). A broken file names its line and writes nothing.\n"
