// zentabctl rate --batch. Every line runs the calculator's own Calculate, as `zentabctl rate` does,
// so each answer carries the same texts, result code and message. The input is read whole first
// (the progress bar needs the count), answers are written strictly in input order, and a failing
// line only fails its own row.
//
// With --parallel N the lines go to N threads. The host pool stays one: each thread connects on
// sockets of its own (FETCH_CONNS), while the pick and every response-time sample go through
// theHostPool under its lock, so all threads learn from and feed the same averages, and the pool
// saves them at exit as after a single query.

#include "app/cli/rate_batch.h"

#include "app/cli/terminal.h"
#include "app/cli/text_utf8.h"
#include "app/levadi_dlg.h"
#include "net/http.h"
#include "support/host_list.h"
#include "support/setting_table.h"
#include "support/text.h"
#include "taxcalc/taxcalc_fetch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Queries that may overlap per host of the pool: more would only queue at the service.
constexpr unsigned nParallelPerHost = 4;
// A batch this long shows a progress bar (when standard error is a terminal).
constexpr std::size_t nProgressFromLines = 100;

struct BATCH_ARGS {
    std::string strInput; // a file name, or "-" for standard input
    bool bJson = false;
    unsigned nParallel = 1;
};

struct BatchUsageError {
    std::string text;
};

BATCH_ARGS ParseBatchArgs(const std::vector<std::string>& args) {
    BATCH_ARGS b;
    bool bInput = false;
    bool bParallel = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](const char* pszName, bool* pbSeen) -> std::optional<std::string> {
            const std::string name = pszName;
            std::optional<std::string> result;
            if (arg == name) {
                if (i + 1 >= args.size()) {
                    throw BatchUsageError{name + " needs a value"};
                }
                result = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                result = arg.substr(name.size() + 1);
            }
            if (result && *pbSeen) {
                throw BatchUsageError{name + " given twice"};
            }
            *pbSeen = *pbSeen || result.has_value();
            return result;
        };
        if (arg == "--json") {
            b.bJson = true;
        } else if (const auto input = value("--batch", &bInput)) {
            if (input->empty()) {
                throw BatchUsageError{"--batch needs a file name, or - for standard input"};
            }
            b.strInput = *input;
        } else if (const auto parallel = value("--parallel", &bParallel)) {
            unsigned long nValue = 0;
            bool bValid = !parallel->empty() && parallel->size() <= 4;
            for (char ch : *parallel) {
                bValid = bValid && ch >= '0' && ch <= '9';
                nValue = nValue * 10 + static_cast<unsigned>(ch - '0');
            }
            if (!bValid || nValue == 0) {
                throw BatchUsageError{"--parallel takes a whole number from 1, not '" + *parallel +
                                      "'"};
            }
            b.nParallel = static_cast<unsigned>(nValue);
        } else {
            throw BatchUsageError{"--batch takes only --json and --parallel N, not '" + arg +
                                  "' (the orders come from the file)"};
        }
    }
    return b;
}

// The hosts the pool will hold for this batch: the RateHost list, or one host.
unsigned RateHostCount() {
    const std::string host = ReadSettingText(settingRateHost);
    std::vector<std::string> hosts;
    std::string strError;
    if (host.find_first_of(",:") == std::string::npos || !ParseRateHosts(host, &hosts, &strError)) {
        return 1;
    }
    return static_cast<unsigned>(std::max<std::size_t>(hosts.size(), 1));
}

bool ReadInput(const std::string& strInput, std::string* pText, std::string* pError) {
    FILE* pFile = strInput == "-" ? stdin : std::fopen(strInput.c_str(), "rb");
    if (pFile == nullptr) {
        *pError = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    std::size_t cb = 0;
    while ((cb = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) {
        pText->append(buffer, cb);
    }
    const bool bOk = std::ferror(pFile) == 0;
    if (!bOk) {
        *pError = "read error";
    }
    if (pFile != stdin) {
        std::fclose(pFile);
    }
    return bOk;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
    for (char& ch : text) {
        ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return text;
}

enum COLUMN { colZip, colCity, colCounty, colState, colAmount };
const char* const aszColumns[] = {"zip", "city", "county", "state", "amount"};

// The columns of a line without a header, by its number of fields.
bool LayoutByCount(std::size_t nFields, std::vector<COLUMN>* pLayout) {
    switch (nFields) {
    case 1:
        *pLayout = {colZip};
        return true;
    case 2:
        *pLayout = {colZip, colAmount};
        return true;
    case 3:
        *pLayout = {colCity, colCounty, colState};
        return true;
    case 4:
        *pLayout = {colCity, colCounty, colState, colAmount};
        return true;
    case 5:
        *pLayout = {colZip, colCity, colCounty, colState, colAmount};
        return true;
    default:
        return false;
    }
}

// A first line whose every field names a column (zip, city, county, state, amount; any case, each
// once, with zip or city among them) is a header, and its order is the order of every line.
bool ReadHeader(const std::string& line, std::vector<COLUMN>* pLayout) {
    std::vector<std::string> fields;
    if (!SplitCsvLine(line, &fields)) {
        return false;
    }
    std::vector<COLUMN> layout;
    for (const std::string& field : fields) {
        const std::string name = Lower(Trim(field));
        const auto* pFound = std::find_if(std::begin(aszColumns), std::end(aszColumns),
                                          [&](const char* psz) { return name == psz; });
        if (pFound == std::end(aszColumns)) {
            return false;
        }
        const auto column = static_cast<COLUMN>(pFound - std::begin(aszColumns));
        if (std::find(layout.begin(), layout.end(), column) != layout.end()) {
            return false;
        }
        layout.push_back(column);
    }
    const auto has = [&](COLUMN c) {
        return std::find(layout.begin(), layout.end(), c) != layout.end();
    };
    if (!has(colZip) && !has(colCity)) {
        return false;
    }
    *pLayout = std::move(layout);
    return true;
}

// One order line into a query; false with the reason when it is not one.
bool ParseOrder(const std::string& line, const std::vector<COLUMN>* pHeader, RATE_QUERY* pQuery,
                std::string* pError) {
    if (Trim(line).empty()) {
        *pError = "empty line";
        return false;
    }
    std::vector<std::string> fields;
    if (!SplitCsvLine(line, &fields)) {
        *pError = "a quote is not closed";
        return false;
    }
    std::vector<COLUMN> layout;
    if (pHeader != nullptr) {
        if (fields.size() > pHeader->size()) {
            *pError = std::to_string(fields.size()) + " fields, the header names " +
                      std::to_string(pHeader->size());
            return false;
        }
        layout.assign(pHeader->begin(), pHeader->begin() + static_cast<long>(fields.size()));
    } else if (!LayoutByCount(fields.size(), &layout)) {
        *pError = std::to_string(fields.size()) +
                  " fields; a line is zip,amount or city,county,state,amount "
                  "(or zip,city,county,state,amount)";
        return false;
    }
    RATE_QUERY q;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const std::string value = Trim(fields[i]);
        switch (layout[i]) {
        case colZip:
            q.zip = value;
            break;
        case colCity:
            q.city = value;
            break;
        case colCounty:
            q.county = value;
            break;
        case colState:
            q.state = value;
            break;
        case colAmount:
            if (!value.empty()) {
                q.amount = value;
            }
            break;
        }
    }
    const bool bNames = !q.city.empty() || !q.county.empty() || !q.state.empty();
    if (!q.zip.empty() && bNames) {
        *pError = "give a ZIP code or a city, county and state, not both";
        return false;
    }
    if (q.zip.empty() && !bNames) {
        *pError = "no ZIP code and no city, county and state";
        return false;
    }
    if (!q.zip.empty()) {
        // The ZIP edit takes digits only, and Calculate is enabled at exactly five of them.
        const bool bFive =
            q.zip.size() == 5 &&
            std::all_of(q.zip.begin(), q.zip.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (!bFive) {
            *pError = "the ZIP code must be exactly five digits, not '" + q.zip + "'";
            return false;
        }
    }
    *pQuery = std::move(q);
    return true;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
        return text;
    }
    std::string quoted = "\"";
    for (char ch : text) {
        quoted += ch;
        if (ch == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// The output line of one input line (without its line end).
std::string FormatRow(std::size_t nLine, const nlohmann::ordered_json& fields, bool bJson) {
    if (bJson) {
        nlohmann::ordered_json j;
        j["line"] = nLine;
        for (const auto& item : fields.items()) {
            j[item.key()] = item.value();
        }
        return j.dump();
    }
    std::string row = std::to_string(nLine);
    for (const auto& item : fields.items()) {
        row += ',';
        const auto& value = item.value();
        if (value.is_string()) {
            // Names come from the rate service; their control characters would reach a terminal.
            row += CsvField(EscapeControls(value.get<std::string>()));
        } else if (!value.is_null()) {
            row += value.dump();
        }
    }
    return row;
}

std::string CsvHeader(const nlohmann::ordered_json& fields) {
    std::string row = "line";
    for (const auto& item : fields.items()) {
        row += ',' + item.key();
    }
    return row;
}

// The fields of a line that never reached the service: every text empty, no result code.
nlohmann::ordered_json FieldsOfRefusedLine(const std::string& strWhy) {
    CCliWindow wnd;
    CLevadiDlg dlg(wnd);
    nlohmann::ordered_json fields = RateJsonFields(wnd, dlg);
    fields["result"] = nullptr;
    fields["message"] = strWhy;
    return fields;
}

struct ROW {
    std::string text;
    bool bOk = false;
};

ROW AnswerLine(std::size_t nLine, const std::string& line, const std::vector<COLUMN>* pHeader,
               bool bJson) {
    RATE_QUERY query;
    std::string strWhy;
    if (!ParseOrder(line, pHeader, &query, &strWhy)) {
        return {FormatRow(nLine, FieldsOfRefusedLine(strWhy), bJson), false};
    }
    CCliWindow wnd;
    CLevadiDlg dlg(wnd);
    wnd.Attach(&dlg);
    const bool bOk = RunRateQuery(wnd, dlg, query);
    return {FormatRow(nLine, RateJsonFields(wnd, dlg), bJson), bOk};
}

// A bar on standard error, redrawn at most ten times a second, and cleared at the end.
class PROGRESS {
public:
    PROGRESS(std::size_t nTotal, bool bShow) : m_nTotal(nTotal), m_bShow(bShow) {}
    ~PROGRESS() { Clear(); }

    void Update(std::size_t nDone) {
        if (!m_bShow) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_bDrawn && now - m_lastDraw < std::chrono::milliseconds(100) && nDone < m_nTotal) {
            return;
        }
        m_lastDraw = now;
        constexpr std::size_t nWidth = 30;
        const std::size_t nFilled = m_nTotal != 0 ? nDone * nWidth / m_nTotal : nWidth;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu lines", std::string(nFilled, '#').c_str(),
                     std::string(nWidth - nFilled, '.').c_str(), nDone, m_nTotal);
        std::fflush(stderr);
        m_bDrawn = true;
    }
    void Clear() {
        if (m_bDrawn) {
            std::fprintf(stderr, "\r%*s\r", 60, "");
            std::fflush(stderr);
            m_bDrawn = false;
        }
    }
    bool Drawn() const { return m_bDrawn; }

private:
    std::size_t m_nTotal;
    bool m_bShow;
    bool m_bDrawn = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// Each thread of a parallel batch fetches on connections of its own.
thread_local FETCH_CONNS* pThreadConns = nullptr;

char* FetchOnThreadConns(const char* pszUserAgent, const char* pszReferer,
                         const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                         std::int32_t nMaxTries) {
    return HttpFetchOn(*pThreadConns, pszUserAgent, pszReferer, apszHosts, nHostCount, pszPath,
                       nMaxTries);
}

} // namespace

bool RunRateQuery(CCliWindow& wnd, CLevadiDlg& dlg, const RATE_QUERY& query) {
    dlg.OnInitDialog();
    if (!query.zip.empty()) {
        wnd.SetDlgItemText(IDC_ZIP, query.zip);
    } else {
        // The names are what the three fields show when the ZIP edit is empty.
        wnd.SetDlgItemText(IDC_CITY, Utf8ToAnsi(query.city));
        wnd.SetDlgItemText(IDC_COUNTY, Utf8ToAnsi(query.county));
        wnd.SetDlgItemText(IDC_STATE, Utf8ToAnsi(query.state));
    }
    if (query.amount) {
        wnd.SetDlgItemText(IDC_AMOUNT, Utf8ToAnsi(*query.amount));
    }
    dlg.OnOK();
    return wnd.messages().empty() && dlg.m_hrLastResult >= 0;
}

nlohmann::ordered_json RateJsonFields(CCliWindow& wnd, const CLevadiDlg& dlg) {
    const auto text = [&wnd](int nID) { return AnsiToUtf8(wnd.GetDlgItemText(nID)); };
    nlohmann::ordered_json j;
    j["computed"] = text(IDC_COMPUTED_RATE);
    j["city"] = text(IDC_CITY);
    j["county"] = text(IDC_COUNTY);
    j["state"] = text(IDC_STATE);
    j["zip"] = text(IDC_ZIP);
    j["city_rate"] = text(IDC_CITY_RATE);
    j["county_rate"] = text(IDC_COUNTY_RATE);
    j["state_rate"] = text(IDC_STATE_RATE);
    j["city_tax"] = text(IDC_CITY_TAX);
    j["county_tax"] = text(IDC_COUNTY_TAX);
    j["state_tax"] = text(IDC_STATE_TAX);
    j["total_tax"] = text(IDC_TOTAL_TAX);
    // Unsigned, so that it reads as the decimal code of the service's "ERR" answers.
    j["result"] = static_cast<std::uint32_t>(dlg.m_hrLastResult);
    if (wnd.messages().empty()) {
        j["message"] = nullptr;
    } else {
        j["message"] = AnsiToUtf8(wnd.messages().front());
    }
    return j;
}

bool SplitCsvLine(const std::string& line, std::vector<std::string>* pFields) {
    pFields->clear();
    std::string field;
    bool bQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (bQuoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (ch == '"') {
                bQuoted = false;
            } else {
                field += ch;
            }
        } else if (ch == '"') {
            bQuoted = true;
        } else if (ch == ',') {
            pFields->push_back(std::move(field));
            field.clear();
        } else {
            field += ch;
        }
    }
    pFields->push_back(std::move(field));
    return !bQuoted;
}

int RateBatch(const std::vector<std::string>& args) {
    BATCH_ARGS b;
    try {
        b = ParseBatchArgs(args);
    } catch (const BatchUsageError& e) {
        std::fprintf(stderr, "zentabctl: %s (see zentabctl --help)\n", e.text.c_str());
        return kExitUsage;
    }
    const unsigned nMaxParallel = RateHostCount() * nParallelPerHost;
    if (b.nParallel > nMaxParallel) {
        std::fprintf(stderr,
                     "zentabctl: --parallel may be at most %u here (%u per rate host in "
                     "RateHost) (see zentabctl --help)\n",
                     nMaxParallel, nParallelPerHost);
        return kExitUsage;
    }
    std::string text;
    std::string strError;
    if (!ReadInput(b.strInput, &text, &strError)) {
        std::fprintf(stderr, "zentabctl: cannot read %s: %s\n",
                     b.strInput == "-" ? "standard input" : b.strInput.c_str(), strError.c_str());
        return kExitFailed;
    }
    const std::vector<std::string> lines = SplitLines(text);
    std::vector<COLUMN> header;
    const bool bHeader = !lines.empty() && ReadHeader(lines[0], &header);
    const std::size_t nFirst = bHeader ? 1 : 0;
    const std::vector<COLUMN>* pHeader = bHeader ? &header : nullptr;

    // The header line is answered by the output's header (CSV) or by nothing (JSON Lines, where
    // every object carries its line number).
    if (bHeader && !b.bJson) {
        std::printf("%s\n", CsvHeader(FieldsOfRefusedLine("")).c_str());
    }

    const std::size_t nOrders = lines.size() - nFirst;
    PROGRESS progress(nOrders, nOrders >= nProgressFromLines && IsTerminal(stderr));
    const bool bOutputOnTerminal = IsTerminal(stdout);
    bool bAllOk = true;
    const auto emit = [&](const ROW& row) {
        if (progress.Drawn() && bOutputOnTerminal) {
            progress.Clear();
        }
        std::fwrite(row.text.data(), 1, row.text.size(), stdout);
        std::fputc('\n', stdout);
        bAllOk = bAllOk && row.bOk;
    };

    if (b.nParallel <= 1 || nOrders <= 1) {
        for (std::size_t i = nFirst; i < lines.size(); ++i) {
            emit(AnswerLine(i + 1, lines[i], pHeader, b.bJson));
            progress.Update(i + 1 - nFirst);
        }
    } else {
        std::vector<ROW> rows(lines.size());
        std::vector<char> done(lines.size(), 0);
        std::mutex mutex;
        std::condition_variable cvDone;
        std::atomic<std::size_t> nNext{nFirst};
        const TAXCALC_FETCH pfnSaved = pfnTaxCalcFetch;
        pfnTaxCalcFetch = &FetchOnThreadConns;
        std::vector<std::thread> workers;
        const unsigned nWorkers =
            static_cast<unsigned>(std::min<std::size_t>(b.nParallel, nOrders));
        for (unsigned w = 0; w < nWorkers; ++w) {
            workers.emplace_back([&] {
                FETCH_CONNS conns;
                pThreadConns = &conns;
                for (std::size_t i = nNext++; i < lines.size(); i = nNext++) {
                    ROW row = AnswerLine(i + 1, lines[i], pHeader, b.bJson);
                    const std::lock_guard<std::mutex> lock(mutex);
                    rows[i] = std::move(row);
                    done[i] = 1;
                    cvDone.notify_one();
                }
                pThreadConns = nullptr;
            });
        }
        // Answers go out in input order, each as soon as it and all before it are in.
        for (std::size_t i = nFirst; i < lines.size(); ++i) {
            ROW row;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cvDone.wait(lock, [&] { return done[i] != 0; });
                row = std::move(rows[i]);
            }
            emit(row);
            progress.Update(i + 1 - nFirst);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        pfnTaxCalcFetch = pfnSaved;
    }
    progress.Clear();
    std::fflush(stdout);
    return bAllOk ? kExitOK : kExitFailed;
}
