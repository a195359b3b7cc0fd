// zentabctl: the calculator for terminals and scripts. It types the arguments into the calculator's
// controls and presses its buttons, through a window of its own, so every rule (the customer ID,
// the amount rule, the rate texts, the messages) is the dialog's.

#include "app/cli/cli_options.h"
#include "app/cli/cli_window.h"
#include "app/cli/rate_batch.h"
#include "app/cli/read_secret.h"
#include "app/cli/text_utf8.h"
#include "app/levadi_dlg.h"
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char szHelp[] =
    "Usage: zentabctl rate ZIP [--amount AMOUNT [--record]] [--json]\n"
    "       zentabctl rate --city CITY --county COUNTY --state STATE [--amount AMOUNT] [--json]\n"
    "       zentabctl rate --batch FILE|- [--json] [--parallel N]\n"
    "       zentabctl config get [NAME]\n"
    "       zentabctl config set NAME VALUE\n"
    "       zentabctl config set Pwd              (the password is read from standard input)\n"
    "       zentabctl account\n"
    "       zentabctl --help\n"
    "\n"
    "The " ZT_CAPTION " for terminals and scripts.\n"
    "\n"
    "rate      Asks the rate service for the sales tax at a five-digit ZIP code, or at a city,\n"
    "          county and state, as the calculator's Calculate button does, and prints what the\n"
    "          calculator shows: the combined rate, city, county and state with their rates and\n"
    "          the tax on AMOUNT, the total tax and the ZIP code of the answer. AMOUNT is read as\n"
    "          the calculator reads its amount field. The customer ID is the MID setting.\n"
    "  --json  Prints one JSON object instead, with the keys computed, city, county, state, zip,\n"
    "          city_rate, county_rate, state_rate, city_tax, county_tax, state_tax, total_tax\n"
    "          (the texts as the calculator shows them), result (the result code as an unsigned\n"
    "          number, 0 on success) and message (the calculator's message, or null).\n"
    "  --record  Also records the purchase of AMOUNT at the ZIP code as a transaction with\n"
    "          the rate service, which lists it on the merchant's account page, and prints its\n"
    "          id (TID; the key tid with --json).\n"
    "  --batch FILE  Rates every order of FILE (- for standard input), one per line, as CSV:\n"
    "          zip,amount or city,county,state,amount (or zip,city,county,state,amount with an\n"
    "          empty ZIP), an empty amount for none; a first line naming the columns (zip,\n"
    "          city, county, state, amount) is a header and sets their order. Prints one line\n"
    "          per order, in order: CSV with the line number and the keys of --json (a header\n"
    "          line answers the input's header), or with --json one JSON object per line with\n"
    "          the key line added. Rows are written as they are answered, while the input is\n"
    "          still being read. A line that fails (or is longer than 4096 bytes) gets its\n"
    "          message in its row and the rest go on; the exit status is 1 when any line\n"
    "          failed. CSV cells that begin with =, +, - or @ get a leading ' so that no\n"
    "          spreadsheet runs them. A progress bar shows on standard error when it is a\n"
    "          terminal and the batch is long.\n"
    "  --parallel N  Keeps up to N queries on the wire at once (default 1; at most 4 per\n"
    "          host of RateHost). They share the host pool and its response times.\n"
    "config    Reads or writes a setting: MID, RateHost, RatePort, AccountHost,\n"
    "          ConnectTimeoutMS, ReceiveTimeoutMS (1 to 600000; 0 is the default), Pwd.\n"
    "          Without NAME, get lists them all. Pwd is the merchant's password for the rate\n"
    "          service; set reads it from standard input (without echo on a terminal), never\n"
    "          from the command line, and get only says whether it is set. Unset, the\n"
    "          customer ID's decimal text is sent. RateHost may list up to ten hosts,\n"
    "          separated by commas, each with an optional :port (a,b:8081).\n"
    "account   Opens the merchant's account page in the browser, or prints its address when no\n"
    "          browser can be started.\n"
    "\n"
    "A diagnostic log is written to log/debug.txt when the folder log exists in the current\n"
    "folder.\n"
    "\n"
    "Exit status: 0 done; 1 the query or the action failed (the calculator's message is on\n"
    "standard error); 2 bad arguments.\n";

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
    std::optional<std::string> zip, city, county, state, amount;
    bool bJson = false;
    bool bRecord = false;
    float fRecordAmount = 0;
};

RATE_ARGS ParseRate(const std::vector<std::string>& args) {
    const CCliArgs cli(args,
                       {{"--amount", true},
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
    if (r.bRecord) {
        if (!r.zip || !r.amount) {
            throw UsageError{"--record needs a ZIP code and --amount"};
        }
        char* pszEnd = nullptr;
        r.fRecordAmount = std::strtof(r.amount->c_str(), &pszEnd);
        if (pszEnd == r.amount->c_str() || *pszEnd != '\0' || !(r.fRecordAmount >= 0)) {
            throw UsageError{"--record needs an amount such as 12.50, not '" + *r.amount + "'"};
        }
    }
    if (r.zip) {
        // The ZIP edit takes digits only, and Calculate is enabled at exactly five of them.
        bool bFive = r.zip->size() == 5;
        for (char ch : *r.zip) {
            bFive = bFive && IsAsciiDigit(ch);
        }
        if (!bFive) {
            throw UsageError{"the ZIP code must be exactly five digits, not '" + *r.zip + "'"};
        }
    }
    return r;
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
    query.amount = r.amount;
    bool bFailed = !RunRateQuery(wnd, dlg, query);
    std::optional<std::int32_t> optTID;
    if (!bFailed && r.bRecord) {
        // The query object keeps the customer ID and password of the Calculate; the purchase is
        // recorded at the same ZIP code, where the service computes the tax the calculator
        // showed.
        dlg.m_taxCalc.SetZIP(AnsiToWide(*r.zip).c_str());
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
    }
    if (bFailed) {
        if (!r.bJson) {
            const std::string message = wnd.messages().empty()
                                            ? std::string(ResultMessage(dlg.m_hrLastResult))
                                            : wnd.messages().front();
            std::fprintf(stderr, "%s\n", PrintableText(AnsiToUtf8(message)).c_str());
        }
        return kExitFailed;
    }
    return kExitOK;
}

int Run(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(szHelp, stdout);
            return kExitOK;
        }
    }
    if (args.empty()) {
        throw UsageError{"missing command"};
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
