// zentabctl rate --batch. Every line runs the calculator's own Calculate, as `zentabctl rate` does,
// so each answer carries the same texts, result code and message. The input is read as it
// arrives, a line at a time, and every row is written as soon as it and all rows before it are
// answered, strictly in input order; a failing line only fails its own row.
//
// Memory stays bounded whatever the input: a line keeps at most nMaxLineBytes (a longer one is
// refused by its line number), and at most two lines per query on the wire are held between the
// reader and the writer.
//
// With --parallel N the lines go to N threads. The host pool stays one: each thread connects on
// sockets of its own (FETCH_CONNS), while the pick and every response-time sample go through
// theHostPool under its lock, so all threads learn from and feed the same averages, and the pool
// saves them at exit as after a single query.

#include "app/cli/rate_batch.h"

#include "app/cli/cli_options.h"
#include "app/cli/csv_text.h"
#include "app/cli/order_amount.h"
#include "app/cli/terminal.h"
#include "app/cli/text_utf8.h"
#include "app/levadi_dlg.h"
#include "net/http.h"
#include "support/ascii.h"
#include "support/civil_day.h"
#include "support/host_list.h"
#include "support/printable.h"
#include "support/setting_table.h"
#include "support/text.h"
#include "taxcalc/taxcalc_fetch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace zentab {

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSaved = 3;

// Queries that may overlap per host of the pool: more would only queue at the service.
constexpr unsigned nParallelPerHost = 4;
// A batch this long shows a progress bar (when standard error is a terminal).
constexpr std::size_t nProgressFromLines = 100;
// The longest order line read: far above any ZIP code, names and amount, far below what would
// strain memory with several lines in flight.
constexpr std::size_t nMaxLineBytes = 4096;
// Lines held between the reader and the writer, per query on the wire.
constexpr std::size_t nLinesPerQuery = 2;

struct BATCH_ARGS {
    std::string strInput; // a file name, or "-" for standard input
    bool bJson = false;
    unsigned nParallel = 1;
};

BATCH_ARGS ParseBatchArgs(const std::vector<std::string>& args) {
    const CCliArgs cli(args, {{"--batch", true}, {"--json", false}, {"--parallel", true}}, false,
                       [](const std::string& arg) {
                           return "--batch takes only --json and --parallel N, not '" + arg +
                                  "' (the orders come from the file)";
                       });
    BATCH_ARGS b;
    b.bJson = cli.Has("--json");
    b.strInput = cli.Value("--batch").value_or("");
    if (b.strInput.empty()) {
        throw UsageError{"--batch needs a file name, or - for standard input"};
    }
    if (const auto parallel = cli.Value("--parallel")) {
        unsigned long nValue = 0;
        bool bValid = !parallel->empty() && parallel->size() <= 4;
        for (char ch : *parallel) {
            bValid = bValid && IsAsciiDigit(ch);
            nValue = nValue * 10 + static_cast<unsigned>(ch - '0');
        }
        if (!bValid || nValue == 0) {
            throw UsageError{"--parallel takes a whole number from 1, not '" + *parallel + "'"};
        }
        b.nParallel = static_cast<unsigned>(nValue);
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

// The lines of a file as they arrive (a pipe's first line is read before the writer sends the
// next), each without its line end (LF or CR LF); the last line may lack one. Of each line at
// most nMaxLineBytes are kept: the rest of a longer one is read past without being kept.
class LINE_READER {
public:
    explicit LINE_READER(FILE* pFile) : m_pFile(pFile) {}

    // The next line, or false at the end of the input or on a read error (Failed() says which).
    // *pbTooLong is true for a line beyond the cap; its text is then empty.
    bool Next(std::string* pLine, bool* pbTooLong);
    bool Failed() const { return m_bFailed; }

private:
    bool Fill();

    FILE* m_pFile;
    char m_achBuffer[65536];
    std::size_t m_nPos = 0;
    std::size_t m_nEnd = 0;
    bool m_bEnd = false;
    bool m_bFailed = false;
};

bool LINE_READER::Fill() {
    if (m_bEnd) {
        return false;
    }
    const long n = ReadAvailable(m_pFile, m_achBuffer, sizeof m_achBuffer);
    if (n <= 0) {
        m_bEnd = true;
        m_bFailed = n < 0;
        return false;
    }
    m_nPos = 0;
    m_nEnd = static_cast<std::size_t>(n);
    return true;
}

bool LINE_READER::Next(std::string* pLine, bool* pbTooLong) {
    pLine->clear();
    *pbTooLong = false;
    bool bAny = false;
    for (;;) {
        if (m_nPos == m_nEnd && !Fill()) {
            break;
        }
        bAny = true;
        const char* pStart = m_achBuffer + m_nPos;
        const auto* pLF = static_cast<const char*>(std::memchr(pStart, '\n', m_nEnd - m_nPos));
        const std::size_t cb =
            pLF != nullptr ? static_cast<std::size_t>(pLF - pStart) : m_nEnd - m_nPos;
        // One byte more than the cap may be the CR of a CR LF.
        if (!*pbTooLong && pLine->size() + cb > nMaxLineBytes + 1) {
            *pbTooLong = true;
            std::string().swap(*pLine);
        }
        if (!*pbTooLong) {
            pLine->append(pStart, cb);
        }
        m_nPos += cb;
        if (pLF != nullptr) {
            ++m_nPos;
            break;
        }
    }
    if (!*pbTooLong && !pLine->empty() && pLine->back() == '\r') {
        pLine->pop_back();
    }
    if (pLine->size() > nMaxLineBytes) {
        *pbTooLong = true;
        pLine->clear();
    }
    return bAny;
}

// The number of lines of a file, for the progress bar: counted in a pass of its own, with a
// buffer's worth of memory. Zero when it cannot be read, and for anything but a regular file: a
// pipe (such as /dev/fd/63 from a shell) would be drained by the count.
std::size_t CountLines(const std::string& strFile) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(strFile, error)) {
        return 0;
    }
    FILE* pFile = std::fopen(strFile.c_str(), "rb");
    if (pFile == nullptr) {
        return 0;
    }
    std::size_t nLines = 0;
    char achBuffer[65536];
    char chLast = '\n';
    std::size_t cb = 0;
    while ((cb = std::fread(achBuffer, 1, sizeof achBuffer, pFile)) > 0) {
        nLines += static_cast<std::size_t>(std::count(achBuffer, achBuffer + cb, '\n'));
        chLast = achBuffer[cb - 1];
    }
    std::fclose(pFile);
    return nLines + (chLast != '\n' ? 1 : 0);
}

enum COLUMN { colZip, colCity, colCounty, colState, colAmount, colZip4, colAddress };
const char* const aszColumns[] = {"zip", "city", "county", "state", "amount", "zip4", "address"};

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

// A first line whose every field names a column (zip, city, county, state, amount, zip4, address;
// any case, each once, with zip or city among them) is a header, and its order is the order of
// every line.
bool ReadHeader(const std::string& line, std::vector<COLUMN>* pLayout) {
    std::vector<std::string> fields;
    if (!SplitCsvLine(line, &fields)) {
        return false;
    }
    std::vector<COLUMN> layout;
    for (const std::string& field : fields) {
        const std::string name = AsciiLower(TrimAscii(field));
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
    if (TrimAscii(line).empty()) {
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
    std::string strZip4;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const std::string value(TrimAscii(fields[i]));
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
        case colZip4:
            strZip4 = value;
            break;
        case colAddress:
            q.address = value;
            break;
        case colAmount:
            if (!value.empty()) {
                const std::optional<std::string> optAmount = ReadOrderAmount(value);
                if (!optAmount) {
                    *pError = OrderAmountRefusal(value);
                    return false;
                }
                q.amount = *optAmount;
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
        if (std::string strWhy = ZipRefusal(q.zip); !strWhy.empty()) {
            *pError = std::move(strWhy);
            return false;
        }
    }
    // The zip4 column holds the four digits after the ZIP code's five.
    if (!strZip4.empty()) {
        const bool bFour =
            strZip4.size() == 4 &&
            std::all_of(strZip4.begin(), strZip4.end(), [](char ch) { return IsAsciiDigit(ch); });
        if (!bFour) {
            *pError = "zip4 must be the four digits of ZIP+4, not '" + strZip4 + "'";
            return false;
        }
        if (q.zip.size() != 5) {
            *pError = q.zip.empty() ? "zip4 needs the five digits in zip"
                                    : "ZIP+4 given in zip and in zip4; give it once";
            return false;
        }
        q.zip += "-" + strZip4;
    }
    if (!q.address.empty()) {
        if (q.zip.empty()) {
            *pError = "an address needs its ZIP code";
            return false;
        }
        std::string strAnsi;
        if (std::string strWhy = AddressRefusal(q.address, &strAnsi); !strWhy.empty()) {
            *pError = std::move(strWhy);
            return false;
        }
    }
    *pQuery = std::move(q);
    return true;
}

// A number the window shows as text ("$0.97 ", "8.875%", "--" for a rate of 0), as a JSON number
// for the batch's readers; null for an empty field (no amount, or no answer).
nlohmann::ordered_json ShownNumber(std::string text) {
    text = std::string(TrimAscii(text));
    if (text.empty()) {
        return nullptr;
    }
    if (text == "--") {
        return 0;
    }
    if (text.front() == '$') {
        text.erase(0, 1);
    }
    if (!text.empty() && text.back() == '%') {
        text.pop_back();
    }
    // The window's texts are the calculator's own "%.2f" and rate formats; from_chars reads them
    // whole and without the locale, and JSON then writes the shortest text of the same value.
    double dValue = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), dValue);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return nullptr;
    }
    // A whole number is written as one ("4", not "4.0"); no amount the calculator shows comes
    // near the range where a double's whole numbers have gaps.
    if (dValue == std::floor(dValue) && std::fabs(dValue) < 9.0e15) {
        return static_cast<std::int64_t>(dValue);
    }
    return dValue;
}

// The fields of one batch row: those of `rate --json` with the window's texts of amounts and
// rates turned into plain numbers, and the "Computed Sales Tax: 8.875%" line into its two parts.
nlohmann::ordered_json BatchFields(const nlohmann::ordered_json& shown) {
    nlohmann::ordered_json j;
    const std::string computed = shown["computed"].get<std::string>();
    const std::string strStart = "Computed ";
    const std::size_t nTax = computed.find(" Tax: ");
    if (computed.rfind(strStart, 0) == 0 && nTax != std::string::npos) {
        j["tax_type"] = computed.substr(strStart.size(), nTax - strStart.size());
        j["total_rate"] = ShownNumber(computed.substr(nTax + 6));
    } else {
        j["tax_type"] = nullptr;
        j["total_rate"] = nullptr;
    }
    for (const auto& item : shown.items()) {
        const std::string& key = item.key();
        if (key == "computed") {
            continue;
        }
        const bool bNumber = key.size() > 5 && (key.compare(key.size() - 5, 5, "_rate") == 0 ||
                                                key.compare(key.size() - 4, 4, "_tax") == 0);
        j[key] = bNumber ? ShownNumber(item.value().get<std::string>()) : item.value();
    }
    return j;
}

// The output line of one input line (without its line end).
std::string FormatRow(std::size_t nLine, const nlohmann::ordered_json& fields, bool bJson) {
    if (bJson) {
        nlohmann::ordered_json j;
        j["line"] = nLine;
        for (const auto& item : fields.items()) {
            j[item.key()] = item.value();
        }
        return JsonForTerminal(j);
    }
    std::string row = std::to_string(nLine);
    for (const auto& item : fields.items()) {
        row += ',';
        const auto& value = item.value();
        if (value.is_string()) {
            // Names come from the rate service; their control characters would reach a terminal.
            row += CsvCell(PrintableText(value.get<std::string>()));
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
// A fresh dialog's fields are the same for every such line, so they are made once: a dialog is
// costly next to refusing a line, and a file of garbage lines would spend its time making them.
nlohmann::ordered_json FieldsOfRefusedLine(const std::string& strWhy) {
    static const nlohmann::ordered_json empty = [] {
        CCliWindow wnd;
        CLevadiDlg dlg(wnd);
        nlohmann::ordered_json fields = BatchFields(RateJsonFields(wnd, dlg));
        fields["result"] = nullptr;
        return fields;
    }();
    nlohmann::ordered_json fields = empty;
    fields["message"] = strWhy;
    return fields;
}

struct ROW {
    std::string text;
    bool bOk = false;
    bool bSaved = false; // answered from the saved rates
};

// A line beyond the cap is refused without a word of its text: it is nothing a person wrote as
// an order, and echoed it would make the output as large as the input.
ROW AnswerLine(std::size_t nLine, const std::string& line, bool bTooLong,
               const std::vector<COLUMN>* pHeader, bool bJson) {
    RATE_QUERY query;
    std::string strWhy;
    if (bTooLong) {
        strWhy = "line longer than " + std::to_string(nMaxLineBytes) + " bytes";
        return {FormatRow(nLine, FieldsOfRefusedLine(strWhy), bJson), false};
    }
    if (!ParseOrder(line, pHeader, &query, &strWhy)) {
        return {FormatRow(nLine, FieldsOfRefusedLine(strWhy), bJson), false};
    }
    CCliWindow wnd;
    CLevadiDlg dlg(wnd);
    wnd.Attach(&dlg);
    const bool bOk = RunRateQuery(wnd, dlg, query);
    return {FormatRow(nLine, BatchFields(RateJsonFields(wnd, dlg)), bJson), bOk,
            bOk && dlg.m_hrLastResult == TC_S_SAVED};
}

// A bar on standard error, redrawn at most ten times a second, and cleared at the end. Without a
// known total (standard input) it counts the lines done, from nProgressFromLines on.
class PROGRESS {
public:
    PROGRESS(std::size_t nTotal, bool bShow) : m_nTotal(nTotal), m_bShow(bShow) {}
    ~PROGRESS() { Clear(); }

    void Update(std::size_t nDone) {
        if (!m_bShow || (m_nTotal == 0 && nDone < nProgressFromLines)) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // The last line of a known total is always drawn; every other draw waits its turn.
        const bool bLast = m_nTotal != 0 && nDone >= m_nTotal;
        if (m_bDrawn && now - m_lastDraw < std::chrono::milliseconds(100) && !bLast) {
            return;
        }
        m_lastDraw = now;
        if (m_nTotal == 0) {
            std::fprintf(stderr, "\r%zu lines", nDone);
        } else {
            constexpr std::size_t nWidth = 30;
            const std::size_t nFilled = std::min(nDone, m_nTotal) * nWidth / m_nTotal;
            std::fprintf(stderr, "\r[%s%s] %zu/%zu lines", std::string(nFilled, '#').c_str(),
                         std::string(nWidth - nFilled, '.').c_str(), nDone, m_nTotal);
        }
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

// One input line on its way from the reader through a query to the writer.
struct SLOT {
    std::size_t nLine = 0;
    std::string line;
    bool bTooLong = false;
    bool bDone = false;
    ROW row;
};

// The lines between the reader, the threads that answer them and the writer: at most nWindow at
// once, from the oldest row not yet written on. The reader waits for room, so a slow query (or a
// slow reader of the output) holds the input back instead of piling it up.
class BATCH_PIPE {
public:
    explicit BATCH_PIPE(std::size_t nWindow) : m_nWindow(nWindow) {}

    // The reader's side: Put waits for room.
    void Put(std::size_t nLine, std::string line, bool bTooLong) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_slots.size() < m_nWindow; });
        SLOT& slot = m_slots.emplace_back();
        slot.nLine = nLine;
        slot.line = std::move(line);
        slot.bTooLong = bTooLong;
        m_cv.notify_all();
    }
    void End() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnd = true;
        m_cv.notify_all();
    }

    // An answering thread's side: the next line to answer (false once there is none and none will
    // come), then its row.
    bool Take(std::size_t* pnIndex, SLOT* pWork) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_nNextToTake < m_nFirst + m_slots.size() || m_bEnd; });
        if (m_nNextToTake >= m_nFirst + m_slots.size()) {
            return false;
        }
        *pnIndex = m_nNextToTake++;
        SLOT& slot = m_slots[*pnIndex - m_nFirst];
        pWork->nLine = slot.nLine;
        pWork->line = std::move(slot.line);
        pWork->bTooLong = slot.bTooLong;
        return true;
    }
    void Done(std::size_t nIndex, ROW row) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        SLOT& slot = m_slots[nIndex - m_nFirst];
        slot.row = std::move(row);
        slot.bDone = true;
        m_cv.notify_all();
    }

    // The writer's side: the next row in input order, or false at the end. fnBeforeWait runs
    // (without the lock) before the writer would wait, so that what was written so far is flushed
    // while nothing else is ready.
    bool Next(ROW* pRow, const std::function<void()>& fnBeforeWait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool bReadyToWait = false;
        for (;;) {
            if (!m_slots.empty() && m_slots.front().bDone) {
                *pRow = std::move(m_slots.front().row);
                m_slots.pop_front();
                ++m_nFirst;
                m_cv.notify_all();
                return true;
            }
            if (m_slots.empty() && m_bEnd) {
                return false;
            }
            if (!bReadyToWait) {
                lock.unlock();
                fnBeforeWait();
                lock.lock();
                bReadyToWait = true;
                continue;
            }
            m_cv.wait(lock);
            bReadyToWait = false;
        }
    }

private:
    const std::size_t m_nWindow;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<SLOT> m_slots;
    std::size_t m_nFirst = 0;      // the index of m_slots.front() among all lines put
    std::size_t m_nNextToTake = 0; // the index of the next line to answer
    bool m_bEnd = false;
};

// Each thread of a parallel batch fetches on connections of its own.
thread_local FETCH_CONNS* pThreadConns = nullptr;

char* FetchOnThreadConns(const char* pszUserAgent, const char* pszReferer,
                         const char* const* apszHosts, std::int32_t nHostCount, const char* pszPath,
                         std::int32_t nMaxTries, RESPONSE_FIELD* pField) {
    return HttpFetchOn(*pThreadConns, pszUserAgent, pszReferer, apszHosts, nHostCount, pszPath,
                       nMaxTries, pField);
}

} // namespace

// The longest street line sent: far above any real one, far below the request's buffer.
constexpr std::size_t nMaxAddressBytes = 200;

std::string ZipRefusal(const std::string& zip) {
    if (IsZipOrZip4(zip)) {
        return std::string();
    }
    return "the ZIP code must be exactly five digits, or ZIP+4 as 98501-1001 or 985011001, not '" +
           zip + "'";
}

std::string AddressRefusal(const std::string& address, std::string* pAnsi) {
    const std::string_view trimmed = TrimAscii(address);
    if (trimmed.empty()) {
        return "the address is empty";
    }
    if (trimmed.size() > nMaxAddressBytes) {
        return "the address is longer than " + std::to_string(nMaxAddressBytes) + " bytes";
    }
    for (const char ch : trimmed) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            return "the address has a control character";
        }
    }
    // Sent as the calculator's 8-bit text: a character it cannot hold would change the address.
    const std::string strLine(trimmed);
    std::string strAnsi = Utf8ToAnsi(strLine);
    if (AnsiToUtf8(strAnsi) != strLine) {
        return "the address has a character the rate service's text cannot hold";
    }
    *pAnsi = std::move(strAnsi);
    return std::string();
}

std::string PrecisionNoticeOf(const CLevadiDlg& dlg) {
    // Only beside rates of this query: a failed one, or saved rates, say nothing of precision.
    if (dlg.m_hrLastResult < 0 || dlg.m_hrLastResult == TC_S_SAVED) {
        return std::string();
    }
    return dlg.m_taxCalc.PrecisionNotice();
}

bool RunRateQuery(CCliWindow& wnd, CLevadiDlg& dlg, const RATE_QUERY& query) {
    dlg.OnInitDialog();
    if (!query.zip.empty()) {
        wnd.SetDlgItemText(IDC_ZIP, query.zip);
        // The street line has no control of its own: it goes to the query object, which sends it
        // with the ZIP code that Calculate passes on.
        std::string strAnsi;
        if (!query.address.empty() && AddressRefusal(query.address, &strAnsi).empty()) {
            dlg.m_taxCalc.SetAddress(AnsiToWide(strAnsi).c_str());
        }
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
    // Saved rates are shown with their notice, which a front end may put in a message box.
    return dlg.m_hrLastResult >= 0 && (wnd.messages().empty() || dlg.m_hrLastResult == TC_S_SAVED);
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
    const HRESULT hr = dlg.m_hrLastResult;
    if (!wnd.messages().empty()) {
        j["message"] = AnsiToUtf8(wnd.messages().front());
    } else if (hr == TC_S_SAVED) {
        j["message"] = dlg.m_taxCalc.SavedRatesNotice();
    } else {
        j["message"] = nullptr;
    }
    // Where the rates come from: the service, or its answer of an earlier day when no host could
    // be reached. Null when there are no rates.
    const bool bRates = hr >= 0 && !text(IDC_COMPUTED_RATE).empty();
    if (!bRates) {
        j["source"] = nullptr;
        j["date"] = nullptr;
    } else if (hr == TC_S_SAVED) {
        j["source"] = "saved";
        j["date"] = FormatIsoDay(dlg.m_taxCalc.SavedDay);
    } else {
        j["source"] = "service";
        j["date"] = nullptr;
    }
    // How precisely the service placed the query, as it said; null when it said nothing (or
    // nothing this client reads), and for rates that are not this query's answer.
    const std::string strPrecision = RatePrecisionText(dlg.m_taxCalc.Precision);
    if (bRates && hr != TC_S_SAVED && !strPrecision.empty()) {
        j["precision"] = strPrecision;
    } else {
        j["precision"] = nullptr;
    }
    return j;
}

std::string JsonForTerminal(const nlohmann::ordered_json& j, int nIndent) {
    // Bytes that are not UTF-8 (from the input) are written as U+FFFD rather than failing the
    // whole output.
    return EscapeJsonControls(
        j.dump(nIndent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

int RateBatch(const std::vector<std::string>& args) {
    const BATCH_ARGS b = ParseBatchArgs(args);
    const unsigned nMaxParallel = RateHostCount() * nParallelPerHost;
    if (b.nParallel > nMaxParallel) {
        throw UsageError{"--parallel may be at most " + std::to_string(nMaxParallel) + " here (" +
                         std::to_string(nParallelPerHost) + " per rate host in RateHost)"};
    }
    const bool bStdin = b.strInput == "-";
    const std::string strShownInput = bStdin ? "standard input" : b.strInput;
    FILE* pFile = bStdin ? stdin : std::fopen(b.strInput.c_str(), "rb");
    if (pFile == nullptr) {
        std::fprintf(stderr, "zentabctl: cannot read %s: %s\n", strShownInput.c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    const bool bProgress = IsTerminal(stderr);
    const std::size_t nInputLines = bProgress && !bStdin ? CountLines(b.strInput) : 0;
    LINE_READER reader(pFile);

    // The first line decides whether there is a header, before anything else runs. It is
    // answered by the output's header (CSV) or by nothing (JSON Lines, where every object carries
    // its line number).
    std::string first;
    bool bFirstTooLong = false;
    const bool bFirst = reader.Next(&first, &bFirstTooLong);
    std::vector<COLUMN> header;
    const bool bHeader = bFirst && !bFirstTooLong && ReadHeader(first, &header);
    const std::vector<COLUMN>* pHeader = bHeader ? &header : nullptr;
    if (bHeader && !b.bJson) {
        std::printf("%s\n", CsvHeader(FieldsOfRefusedLine("")).c_str());
        std::fflush(stdout);
    }

    const std::size_t nOrders =
        nInputLines > (bHeader ? 1 : 0) ? nInputLines - (bHeader ? 1 : 0) : 0;
    PROGRESS progress(nOrders, bProgress && (nInputLines == 0 || nOrders >= nProgressFromLines));
    const bool bOutputOnTerminal = IsTerminal(stdout);

    BATCH_PIPE pipe(nLinesPerQuery * b.nParallel);
    std::thread readerThread([&] {
        std::size_t nLine = 1;
        if (bFirst && !bHeader) {
            pipe.Put(nLine, std::move(first), bFirstTooLong);
        }
        std::string line;
        bool bTooLong = false;
        while (bFirst && reader.Next(&line, &bTooLong)) {
            pipe.Put(++nLine, std::move(line), bTooLong);
            line = std::string();
        }
        pipe.End();
    });

    // One thread answers on the pool's own connections; several each on connections of their own.
    const TAXCALC_FETCH pfnSaved = pfnTaxCalcFetch;
    if (b.nParallel > 1) {
        pfnTaxCalcFetch = &FetchOnThreadConns;
    }
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < b.nParallel; ++w) {
        workers.emplace_back([&] {
            FETCH_CONNS conns;
            pThreadConns = &conns;
            std::size_t nIndex = 0;
            SLOT work;
            while (pipe.Take(&nIndex, &work)) {
                pipe.Done(nIndex,
                          AnswerLine(work.nLine, work.line, work.bTooLong, pHeader, b.bJson));
            }
            pThreadConns = nullptr;
        });
    }

    bool bAllOk = true;
    bool bAnySaved = false;
    std::size_t nDone = 0;
    ROW row;
    while (pipe.Next(&row, [] { std::fflush(stdout); })) {
        if (progress.Drawn() && bOutputOnTerminal) {
            progress.Clear();
        }
        std::fwrite(row.text.data(), 1, row.text.size(), stdout);
        std::fputc('\n', stdout);
        bAllOk = bAllOk && row.bOk;
        bAnySaved = bAnySaved || row.bSaved;
        progress.Update(++nDone);
    }
    readerThread.join();
    for (std::thread& worker : workers) {
        worker.join();
    }
    pfnTaxCalcFetch = pfnSaved;
    progress.Clear();
    std::fflush(stdout);
    const bool bReadFailed = reader.Failed();
    if (pFile != stdin) {
        std::fclose(pFile);
    }
    if (bReadFailed) {
        std::fprintf(stderr, "zentabctl: cannot read %s: read error\n", strShownInput.c_str());
        return kExitFailed;
    }
    if (!bAllOk) {
        return kExitFailed;
    }
    return bAnySaved ? kExitSaved : kExitOK;
}

} // namespace zentab
