// zentabctl: the calculator for terminals and scripts. It types the arguments into the calculator's
// controls and presses its buttons, through a window of its own, so every rule (the customer ID,
// the amount rule, the rate texts, the messages) is the dialog's.

#include "app/cli/cli_options.h"
#include "app/cli/cli_window.h"
#include "app/cli/order_amount.h"
#include "app/cli/rate_batch.h"
#include "app/cli/read_secret.h"
#include "app/cli/text_utf8.h"
#include "app/levadi_dlg.h"
#include "app/program_help.h"
#include "app/setting_entry.h"
#include "net/http.h"
#include "support/ascii.h"
#include "support/debug.h"
#include "support/host_list.h"
#include "support/number_text.h"
#include "support/printable.h"
#include "support/setting_table.h"
#include "support/settings.h"
#include "support/text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSaved = 3;

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

const SETTING_INFO& FindSetting(const std::string& name) {
    std::string strNames;
    for (const SETTING_INFO& s : aSettingTable) {
        if (!IsUserSetting(s)) {
            continue;
        }
        if (EqualsNoCase(name, s.pszName)) {
            return s;
        }
        strNames += strNames.empty() ? "" : ", ";
        strNames += s.pszName;
    }
    throw UsageError{"unknown setting '" + name + "' (" + strNames + ")"};
}

std::string SettingValue(const SETTING_INFO& s) {
    if (s.type == SETTING_TYPE::SECRET) {
        // The password itself is never printed: output lands in terminals' scroll-back and logs.
        std::string strIgnored;
        return GetSettingSecret(s.pszSection, s.pszName, &strIgnored)
                   ? "(set)"
                   : "(not set: the customer ID is sent)";
    }
    if (s.type == SETTING_TYPE::TEXT) {
        return ReadSettingText(s);
    }
    // What is stored, even where the transport reads it into its range.
    return std::to_string(GetSettingDWORD(s.pszSection, "", s.pszName, s.dwDefault));
}

int ConfigGet(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        throw UsageError{"config get takes at most one NAME"};
    }
    if (args.size() == 1) {
        std::printf("%s\n", SettingValue(FindSetting(args[0])).c_str());
        return kExitOK;
    }
    for (const SETTING_INFO& s : aSettingTable) {
        if (IsUserSetting(s)) {
            std::printf("%s=%s\n", s.pszName, SettingValue(s).c_str());
        }
    }
    return kExitOK;
}

// The password comes from standard input only: on a command line it would be visible to every
// user of the machine (ps) and stay in the shell's history.
int ConfigSetSecret(const SETTING_INFO& s, const std::vector<std::string>& args) {
    if (args.size() != 1) {
        throw UsageError{std::string(s.pszName) +
                         " is read from standard input, never from the command line"};
    }
    std::string strLine;
    if (!ReadSecretLine("Password for the rate service: ", &strLine) || strLine.empty()) {
        throw UsageError{std::string(s.pszName) + " needs a password on standard input"};
    }
    // Stored as the calculator's 8-bit text; a character it cannot hold would silently change the
    // password that is sent.
    const std::string strAnsi = Utf8ToAnsi(strLine);
    if (AnsiToUtf8(strAnsi) != strLine) {
        throw UsageError{SettingNotAnsiError(s)};
    }
    if (!SetSettingSecret(s.pszSection, s.pszName, strAnsi)) {
        std::fprintf(stderr, "zentabctl: could not store %s in the settings\n", s.pszName);
        return kExitFailed;
    }
    return kExitOK;
}

int ConfigSet(const std::vector<std::string>& args) {
    if (!args.empty() && FindSetting(args[0]).type == SETTING_TYPE::SECRET) {
        return ConfigSetSecret(FindSetting(args[0]), args);
    }
    if (args.size() != 2) {
        throw UsageError{"config set takes NAME and VALUE"};
    }
    const SETTING_INFO& s = FindSetting(args[0]);
    // The Settings dialog of the desktop programs refuses values with the same words.
    if (std::string strError = SettingValueError(s, args[1]); !strError.empty()) {
        throw UsageError{strError};
    }
    const bool bStored = StoreSettingValue(s, args[1]);
    if (!bStored) {
        std::fprintf(stderr, "zentabctl: could not store %s in the settings\n", s.pszName);
        return kExitFailed;
    }
    return kExitOK;
}

int Config(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw UsageError{"config needs get or set"};
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "get") {
        return ConfigGet(rest);
    }
    if (args[0] == "set") {
        return ConfigSet(rest);
    }
    throw UsageError{"config needs get or set, not '" + args[0] + "'"};
}

int Account(const std::vector<std::string>& args) {
    if (!args.empty()) {
        throw UsageError{"account takes no arguments"};
    }
    CCliWindow wnd;
    CLevadiDlg dlg(wnd);
    wnd.Attach(&dlg);
    dlg.OnAccountLogin();
    if (wnd.urls().empty()) {
        std::fprintf(stderr,
                     "zentabctl: the AccountHost setting is too long for the account page's "
                     "address\n");
        return kExitFailed;
    }
    if (!wnd.urlOpened()) {
        std::printf("%s\n", wnd.urls().front().c_str());
    }
    return kExitOK;
}

struct RATE_ARGS {
    std::optional<std::string> zip, city, county, state, amount, address;
    bool bJson = false;
    bool bRecord = false;
    float fRecordAmount = 0;
};

RATE_ARGS ParseRate(const std::vector<std::string>& args) {
    const CCliArgs cli(args,
                       {{"--amount", true},
                        {"--address", true},
                        {"--city", true},
                        {"--county", true},
                        {"--state", true},
                        {"--json", false},
                        {"--record", false}},
                       true, [](const std::string& arg) { return "unknown option '" + arg + "'"; });
    if (cli.Operands().size() > 1) {
        throw UsageError{"more than one ZIP code"};
    }
    RATE_ARGS r;
    r.bJson = cli.Has("--json");
    r.bRecord = cli.Has("--record");
    r.amount = cli.Value("--amount");
    r.city = cli.Value("--city");
    r.county = cli.Value("--county");
    r.state = cli.Value("--state");
    r.address = cli.Value("--address");
    if (!cli.Operands().empty()) {
        r.zip = cli.Operands().front();
    }
    const bool bNames = r.city || r.county || r.state;
    if (r.zip && bNames) {
        throw UsageError{"give a ZIP code or --city/--county/--state, not both"};
    }
    if (!r.zip && !bNames) {
        throw UsageError{"rate needs a ZIP code, or --city, --county and --state"};
    }
    if (r.bRecord && (!r.zip || !r.amount)) {
        throw UsageError{"--record needs a ZIP code and --amount"};
    }
    if (r.address && !r.zip) {
        throw UsageError{"--address needs the ZIP code of the address"};
    }
    if (r.amount) {
        // From here on the amount is plain digits and point, which the calculator's field and the
        // recorded purchase read alike and whole.
        const std::optional<std::string> optAmount = ReadOrderAmount(*r.amount);
        if (!optAmount) {
            throw UsageError{OrderAmountRefusal(*r.amount)};
        }
        r.amount = *optAmount;
        r.fRecordAmount = std::strtof(r.amount->c_str(), nullptr);
    }
    if (r.zip) {
        if (std::string strWhy = ZipRefusal(*r.zip); !strWhy.empty()) {
            throw UsageError{strWhy};
        }
    }
    if (r.address) {
        std::string strAnsi;
        if (std::string strWhy = AddressRefusal(*r.address, &strAnsi); !strWhy.empty()) {
            throw UsageError{strWhy};
        }
    }
    return r;
}

// The hosts and ports a query tried, as the transport reads RateHost and RatePort.
std::string HostsTried() {
    const std::string strHost = ReadSettingText(settingRateHost);
    const DWORD dwPort = ReadSetting(settingRatePort);
    std::vector<std::string> hosts;
    std::string strError;
    if (!ParseRateHosts(strHost, &hosts, &strError)) {
        return "none: RateHost '" + strHost + "' is not a list of hosts (" + strError + ")";
    }
    std::string strTried;
    for (const std::string& entry : hosts) {
        std::string strAddress;
        std::uint16_t nPort = 0;
        SplitHostPort(entry, &strAddress, &nPort);
        strTried += strTried.empty() ? "" : ", ";
        strTried += strAddress + ":" + std::to_string(nPort != 0 ? nPort : dwPort);
    }
    return strTried;
}

// What to do after the calculator's message: the message names the failure in the dialog's
// words, which say nothing of where to look from a terminal. Empty when there is nothing to add.
std::string FailureHint(HRESULT hr, const RATE_QUERY& query) {
    if (hr == TC_E_MERCHANT) {
        return "check the customer ID and the password: zentabctl config get shows MID, "
               "zentabctl config set MID ID stores it, zentabctl config set Pwd reads the "
               "password from standard input";
    }
    if (hr == TC_E_CONNECT) {
        return "tried " + HostsTried() +
               " (the settings RateHost and RatePort; change them with zentabctl config set)";
    }
    if (hr == TC_E_ZIP && !query.zip.empty()) {
        // zentabctl only sends well-formed ZIP codes: the service answered that it has no rates
        // there.
        return "the rate service has no rates for ZIP code " + query.zip;
    }
    return std::string();
}

void PrintText(CCliWindow& wnd) {
    // The names come from the rate service: shown as they are, control characters in them would
    // be commands to the terminal.
    const auto text = [&wnd](int nID) {
        return PrintableText(AnsiToUtf8(wnd.GetDlgItemText(nID)));
    };
    std::printf("%s\n", text(IDC_COMPUTED_RATE).c_str());
    const struct {
        const char* pszLabel;
        int nName, nRate, nTax;
    } rows[] = {
        {ZT_LABEL_CITY, IDC_CITY, IDC_CITY_RATE, IDC_CITY_TAX},
        {ZT_LABEL_COUNTY, IDC_COUNTY, IDC_COUNTY_RATE, IDC_COUNTY_TAX},
        {ZT_LABEL_STATE, IDC_STATE, IDC_STATE_RATE, IDC_STATE_TAX},
    };
    for (const auto& row : rows) {
        std::printf("%-8s %-24s %-10s %s\n", row.pszLabel, text(row.nName).c_str(),
                    text(row.nRate).c_str(), text(row.nTax).c_str());
    }
    std::printf("%-8s %-24s %-10s %s\n", "Total:", "", "", text(IDC_TOTAL_TAX).c_str());
    std::printf("%-8s %s\n", "ZIP:", text(IDC_ZIP).c_str());
}

// The precision's sentence follows the rates it is about, on standard output: it is part of the
// answer, not a failure.
void PrintPrecisionNotice(const CLevadiDlg& dlg) {
    const std::string strNotice = PrecisionNoticeOf(dlg);
    if (!strNotice.empty()) {
        std::printf("%s\n", strNotice.c_str());
    }
}

void PrintJson(CCliWindow& wnd, const CLevadiDlg& dlg, std::optional<std::int32_t> optTID) {
    nlohmann::ordered_json j = RateJsonFields(wnd, dlg);
    if (optTID) {
        // After result, before message, where it has always been.
        nlohmann::ordered_json withTID;
        for (const auto& item : j.items()) {
            if (item.key() == "message") {
                withTID["tid"] = *optTID;
            }
            withTID[item.key()] = item.value();
        }
        j = std::move(withTID);
    }
    std::printf("%s\n", JsonForTerminal(j, 2).c_str());
}

int Rate(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--batch" || arg.rfind("--batch=", 0) == 0) {
            return RateBatch(args);
        }
    }
    const RATE_ARGS r = ParseRate(args);

    CCliWindow wnd;
    CLevadiDlg dlg(wnd);
    wnd.Attach(&dlg);
    RATE_QUERY query;
    query.zip = r.zip.value_or("");
    query.city = r.city.value_or("");
    query.county = r.county.value_or("");
    query.state = r.state.value_or("");
    query.address = r.address.value_or("");
    query.amount = r.amount;
    const bool bQueryFailed = !RunRateQuery(wnd, dlg, query);
    bool bFailed = bQueryFailed;
    std::optional<std::int32_t> optTID;
    if (!bFailed && r.bRecord) {
        // The query object keeps the customer ID and password of the Calculate; the purchase is
        // recorded at the same ZIP code (or ZIP+4 code, or address), where the service computes
        // the tax the calculator showed.
        dlg.m_taxCalc.SetZIP(AnsiToWide(*r.zip).c_str());
        std::string strAnsi;
        if (r.address && AddressRefusal(*r.address, &strAnsi).empty()) {
            dlg.m_taxCalc.SetAddress(AnsiToWide(strAnsi).c_str());
        }
        dlg.m_taxCalc.Amount = r.fRecordAmount;
        // The query object keeps the id of the last answer that carried one. An id no answer can
        // carry (they are digits) shows whether this answer had its own: without one, the
        // purchase has no id to show, and the answer fails as an unreadable one does.
        dlg.m_taxCalc.TID = -1;
        std::int32_t nTID = 0;
        HRESULT hr = dlg.m_taxCalc.GetTransactionID(&nTID);
        if (hr >= 0 && nTID < 0) {
            theDebug.Printf("Err: recorded without a TID");
            hr = dlg.m_taxCalc.Error(TC_E_UNKNOWN);
        }
        if (hr < 0) {
            dlg.m_hrLastResult = hr;
            bFailed = true;
        } else {
            optTID = nTID;
        }
    }
    if (r.bJson) {
        PrintJson(wnd, dlg, optTID);
    } else if (!bFailed) {
        PrintText(wnd);
        if (optTID) {
            std::printf("%-8s %d\n", "TID:", static_cast<int>(*optTID));
        }
        PrintPrecisionNotice(dlg);
    }
    if (bFailed) {
        if (!r.bJson) {
            // A failed recording has no message of the window's: what the window showed (saved
            // rates' notice, say) belongs to the rate query before it.
            const std::string message = wnd.messages().empty() || !bQueryFailed
                                            ? std::string(ResultMessage(dlg.m_hrLastResult))
                                            : wnd.messages().front();
            std::fprintf(stderr, "%s\n", PrintableText(AnsiToUtf8(message)).c_str());
        }
        // On standard error in both forms: the JSON on standard output stays the window's.
        const std::string strHint = FailureHint(dlg.m_hrLastResult, query);
        if (!strHint.empty()) {
            std::fprintf(stderr, "zentabctl: %s\n", PrintableText(strHint).c_str());
        }
        return kExitFailed;
    }
    if (dlg.m_hrLastResult == TC_S_SAVED) {
        // The rates are shown; that they are an earlier day's is said where a script sees it.
        if (!r.bJson) {
            std::fprintf(stderr, "%s\n", dlg.m_taxCalc.SavedRatesNotice().c_str());
        }
        return kExitSaved;
    }
    return kExitOK;
}

int Run(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(ZentabctlHelp(), stdout);
            return kExitOK;
        }
    }
    if (args.empty()) {
        throw UsageError{"missing command"};
    }
    if (args[0] == "--version") {
        if (args.size() > 1) {
            throw UsageError{"--version takes no arguments"};
        }
        std::printf("zentabctl %s\n", ZentabVersion());
        return kExitOK;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "rate") {
        return Rate(rest);
    }
    if (args[0] == "config") {
        return Config(rest);
    }
    if (args[0] == "account") {
        return Account(rest);
    }
    throw UsageError{"unknown command '" + args[0] + "'"};
}

} // namespace

} // namespace zentab

using namespace zentab;

int main(int argc, char** argv) {
    // The log is for a folder the user made for it. Without one, every line would first spend
    // the log's two seconds of retries and print "Error opening"; the busy mark keeps the log
    // silent for the run, as it does after a failed open.
    std::error_code error;
    if (!std::filesystem::is_directory("log", error)) {
        bDebugBusy = true;
    }
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        // The text may quote an argument: its controls are shown, not obeyed.
        std::fprintf(stderr, "zentabctl: %s (see zentabctl --help)\n",
                     PrintableText(e.text).c_str());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zentabctl: %s\n", e.what());
        return kExitFailed;
    }
}
