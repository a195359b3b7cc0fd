#include "server/serve_options.h"

#include "support/number_text.h"

#include <optional>
#include <type_traits>

namespace zentab {

namespace {

// The options in the order the help lists them.
const SERVE_OPTION kServeOptions[] = {
    {.pszName = "config",
     .pszValue = "FILE",
     .field = &SERVE_SETTINGS::strConfig,
     .bInFile = false,
     .pszHelp =
         "Reads these settings from FILE as \"name = value\" lines named as the options without "
         "their dashes (\"port = 8080\"); blank lines and lines starting with '#' are skipped. "
         "Options on the command line win."},
    {.pszName = "rates",
     .pszValue = "FILE|FOLDER",
     .field = &SERVE_SETTINGS::strRates,
     .bRequired = true,
     .pszHelp = "The rate table: a CSV file, or a folder whose *.csv files form one table. "
                "SIGHUP reads it again; a table that fails to load keeps the old one."},
    {.pszName = "db",
     .pszValue = "FILE|URI",
     .field = &SERVE_SETTINGS::strDB,
     .bRequired = true,
     .pszHelp =
         "The merchants and their transactions: an SQLite file (made when missing), or a "
         "PostgreSQL URI (postgresql://USER@HOST[:PORT]/DATABASE, or postgres://...) that several "
         "instances may share. While PostgreSQL is away, queries without Amt are answered for "
         "merchants whose password was checked before, transactions are refused, and the "
         "connection comes back by itself."},
    {.pszName = "db-password-file",
     .pszValue = "FILE",
     .field = &SERVE_SETTINGS::strDBPasswordFile,
     .pszHelp =
         "The database password, read from FILE rather than given in --db, where other users of "
         "the machine would see it."},
    {.pszName = "listen",
     .pszValue = "ADDRESS",
     .field = &SERVE_SETTINGS::strListen,
     .pszHelp = "The address to listen on: 127.0.0.1 serves this machine only, 0.0.0.0 or :: the "
                "network."},
    {.pszName = "port",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nPort,
     .nMin = 0,
     .nMax = 65535,
     .pszHelp =
         "The port of rate queries. With 0 the system picks one; it is printed as \"quenmarkd "
         "listening on ADDRESS:PORT\"."},
    {.pszName = "port-file",
     .pszValue = "FILE",
     .field = &SERVE_SETTINGS::strPortFile,
     .pszHelp = "Written with the port, one line, once the service listens."},
    {.pszName = "public-host",
     .pszValue = "NAME",
     .field = &SERVE_SETTINGS::strPublicHost,
     .pszDefault = "the listen address",
     .pszHelp = "The host name that redirects from the plain port to HTTPS send browsers to."},
    {.pszName = "tls-cert",
     .pszValue = "FILE",
     .field = &SERVE_SETTINGS::strTlsCert,
     .pszHelp =
         "The certificate chain (PEM) for serving the account page over HTTPS; needs --tls-key. "
         "The plain port then sends account-page requests to the HTTPS port; rate queries are "
         "answered on both ports."},
    {.pszName = "tls-key",
     .pszValue = "FILE",
     .field = &SERVE_SETTINGS::strTlsKey,
     .pszHelp = "The private key (PEM) of --tls-cert."},
    {.pszName = "tls-port",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nTlsPort,
     .nMin = 0,
     .nMax = 65535,
     .pszHelp = "The HTTPS port; needs --tls-cert. With 0 the system picks one and it is printed."},
    {.pszName = "require-tls-for-passwords",
     .pszValue = "",
     .field = &SERVE_SETTINGS::nRequireTlsForPasswords,
     .nMin = 0,
     .nMax = 1,
     .pszHelp = "The plain port refuses every rate query that carries a password (as a wrong "
                "password, and logs it): once the shops query over HTTPS, the clear path is "
                "closed. Needs --tls-cert and --tls-key.",
     .bFlag = true},
    {.pszName = "no-password-as-key",
     .pszValue = "",
     .field = &SERVE_SETTINGS::nNoPasswordAsKey,
     .nMin = 0,
     .nMax = 1,
     .pszHelp = "Rate queries answer only to calculator keys (quenmarkd merchant key add): one "
                "with the account password is refused as a wrong password, and logged with the "
                "merchant's ID. Without it the password works as a key too.",
     .bFlag = true},
    {.pszName = "access-log",
     .pszValue = "FILE|-",
     .field = &SERVE_SETTINGS::strAccessLog,
     .pszDefault = "none",
     .pszHelp = "Appends a line per request in the common log format to FILE (-: standard output). "
                "SIGHUP reopens it."},
    {.pszName = "threads",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nThreads,
     .nMin = 1,
     .nMax = 256,
     .pszDefault = "one per core",
     .pszHelp = "Threads serving requests."},
    {.pszName = "read-timeout-ms",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nReadTimeoutMS,
     .nMin = 1,
     .nMax = 3600000,
     .pszHelp = "Milliseconds a request may take to arrive."},
    {.pszName = "max-connections",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nMaxConnections,
     .nMin = 1,
     .nMax = 1000000,
     .pszDefault = "as many as the descriptor limit leaves room for, at most 10000",
     .pszHelp = "Open connections in all."},
    {.pszName = "max-connections-per-client",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nMaxConnectionsPerClient,
     .nMin = 1,
     .nMax = 1000000,
     .pszDefault = "half of --max-connections, at most 256",
     .pszHelp = "Open connections from one client address (an IPv6 client: its /64)."},
    {.pszName = "verify-threads",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nVerifyThreads,
     .nMin = 1,
     .nMax = 64,
     .pszDefault = "half the cores",
     .pszHelp = "Threads checking passwords, apart from those serving requests."},
    {.pszName = "verify-memory-mb",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nVerifyMemoryMB,
     .nMin = 1,
     .nMax = 65536,
     .pszHelp = "Megabytes the password checks running at once may use."},
    {.pszName = "verify-queue",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nVerifyQueue,
     .nMin = 1,
     .nMax = 100000,
     .pszHelp =
         "Password checks that may wait for a thread; more are refused until there is room."},
    {.pszName = "db-check-ms",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nDBCheckMs,
     .nMax = 60000,
     .pszHelp =
         "How often, in milliseconds, a SQLite database's files are looked at for merchants that "
         "the merchant commands added, changed or removed: such a change is seen within this "
         "time. 0 looks before every password check."},
    {.pszName = "session-idle-seconds",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nSessionIdleSeconds,
     .nMin = 1,
     .nMax = 86400,
     .pszHelp = "A login to the account page ends after this many seconds without a request."},
    {.pszName = "time-zone",
     .pszValue = "NAME",
     .field = &SERVE_SETTINGS::strTimeZone,
     .pszDefault = "the local zone",
     .pszHelp =
         "The zone whose date chooses the rows in force, a name of the zone database such as "
         "America/New_York."},
    {.pszName = "admin-port",
     .pszValue = "N",
     .field = &SERVE_SETTINGS::nAdminPort,
     .nMin = 0,
     .nMax = 65535,
     .pszDefault = "none, no admin address",
     .pszHelp = "Serves /healthz (the process answers), /readyz (200 when serving, 503 with the "
                "reason when not: starting, stopping, the database lost) and /metrics (the "
                "Prometheus text format) on this port of --admin-listen, never on the public "
                "ports. With 0 the system picks one and it is printed."},
    {.pszName = "admin-listen",
     .pszValue = "ADDRESS",
     .field = &SERVE_SETTINGS::strAdminListen,
     .pszHelp = "The address of --admin-port. The metrics tell how busy the service is: keep it "
                "on loopback or a management network."},
    {.pszName = "admin-port-file",
     .pszValue = "FILE",
     .field = &SERVE_SETTINGS::strAdminPortFile,
     .pszHelp = "Written with the admin port, one line, once it listens."},
};

bool IsNumber(const SERVE_OPTION& option) {
    return !std::holds_alternative<std::string SERVE_SETTINGS::*>(option.field);
}

// The default as the help shows it: the table's words, else the field's own value unless it is
// an empty text.
std::string DefaultText(const SERVE_OPTION& option) {
    if (option.pszDefault != nullptr)
        return option.pszDefault;
    static const SERVE_SETTINGS defaults;
    return std::visit(
        [](auto pField) {
            const auto& value = defaults.*pField;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                return value;
            else
                return std::to_string(value);
        },
        option.field);
}

// The help of one option: its own text, the range of a number and the default.
std::string HelpText(const SERVE_OPTION& option) {
    std::string strText = option.pszHelp;
    std::string strNotes;
    if (IsNumber(option) && !option.bFlag)
        strNotes = std::to_string(option.nMin) + " to " + std::to_string(option.nMax);
    if (std::string strDefault = DefaultText(option); !strDefault.empty())
        strNotes += (strNotes.empty() ? "" : "; ") + std::string("default: ") + strDefault;
    if (option.bRequired)
        strNotes += (strNotes.empty() ? "" : "; ") + std::string("needed");
    if (!option.bInFile)
        strNotes += (strNotes.empty() ? "" : "; ") + std::string("command line only");
    return strNotes.empty() ? strText : strText + " (" + strNotes + ")";
}

// Appends the words of text to strOut in lines of at most nWidth, each further line indented
// by nIndent blanks; the first line continues whatever strOut ends with, nColumn wide so far.
void AppendWrapped(std::string& strOut, size_t nColumn, size_t nIndent, size_t nWidth,
                   const std::string& text) {
    size_t nAt = 0;
    bool bLineStart = true;
    while (nAt < text.size()) {
        size_t nEnd = text.find(' ', nAt);
        if (nEnd == std::string::npos)
            nEnd = text.size();
        std::string_view word(text.data() + nAt, nEnd - nAt);
        nAt = nEnd + 1;
        if (word.empty())
            continue;
        if (!bLineStart && nColumn + 1 + word.size() > nWidth) {
            strOut += "\n" + std::string(nIndent, ' ');
            nColumn = nIndent;
            bLineStart = true;
        }
        if (!bLineStart) {
            strOut += ' ';
            ++nColumn;
        }
        strOut += word;
        nColumn += word.size();
        bLineStart = false;
    }
    strOut += '\n';
}

// Text for roff: a backslash and a minus sign escaped, and a line that would start with a
// control character ('.' or '\'') protected.
std::string Roff(std::string_view text) {
    std::string strOut;
    for (char c : text) {
        if (c == '\\')
            strOut += "\\e";
        else if (c == '-')
            strOut += "\\-";
        else
            strOut += c;
    }
    if (!strOut.empty() && (strOut[0] == '.' || strOut[0] == '\''))
        strOut.insert(0, "\\&");
    return strOut;
}

} // namespace

std::span<const SERVE_OPTION> ServeOptions() {
    return kServeOptions;
}

std::vector<std::string> ServeFlags() {
    std::vector<std::string> flags;
    for (const SERVE_OPTION& option : kServeOptions) {
        if (option.bFlag)
            flags.push_back("--" + std::string(option.pszName));
    }
    return flags;
}

const SERVE_OPTION* FindServeOption(std::string_view name) {
    for (const SERVE_OPTION& option : kServeOptions) {
        if (name == option.pszName)
            return &option;
    }
    return nullptr;
}

std::string CheckServeValue(const SERVE_OPTION& option, const std::string& strValue) {
    if (!IsNumber(option))
        return strValue.empty() ? "a value" : "";
    std::optional<uint32_t> optValue = ReadUnsigned(strValue, option.nMax);
    if (!optValue || *optValue < option.nMin)
        return "a number from " + std::to_string(option.nMin) + " to " +
               std::to_string(option.nMax);
    return "";
}

bool SettingsFromOptions(const std::map<std::string, std::string>& options,
                         SERVE_SETTINGS& settings, std::string& strError) {
    SERVE_SETTINGS result;
    for (const auto& [strName, strValue] : options) {
        const SERVE_OPTION* pOption =
            strName.rfind("--", 0) == 0 ? FindServeOption(strName.substr(2)) : nullptr;
        if (pOption == nullptr) {
            strError = "unknown option " + strName;
            return false;
        }
        // An empty value stands for the default: the command line can turn off what the
        // settings file turned on ("--access-log ''"). A flag has no value: given, it is on.
        if (strValue.empty() && !pOption->bFlag)
            continue;
        const std::string& strGiven = strValue.empty() ? "1" : strValue;
        if (std::string strWant = CheckServeValue(*pOption, strGiven); !strWant.empty()) {
            strError = "bad value '" + strGiven + "' for " + strName + " (" + strWant + ")";
            return false;
        }
        std::visit(
            [&](auto pField) {
                auto& field = result.*pField;
                using FIELD = std::decay_t<decltype(field)>;
                if constexpr (std::is_same_v<FIELD, std::string>)
                    field = strGiven;
                else
                    field = static_cast<FIELD>(*ReadUnsigned(strGiven, pOption->nMax));
            },
            pOption->field);
    }
    auto given = [&](const std::string& strName) {
        auto it = options.find(strName);
        return it != options.end() && !it->second.empty();
    };
    for (const SERVE_OPTION& option : kServeOptions) {
        if (option.bRequired && !given("--" + std::string(option.pszName))) {
            strError = "serve needs --" + std::string(option.pszName);
            return false;
        }
    }
    if (result.strTlsCert.empty() != result.strTlsKey.empty()) {
        strError = "--tls-cert and --tls-key go together";
        return false;
    }
    if (given("--tls-port") && result.strTlsCert.empty()) {
        strError = "--tls-port needs --tls-cert and --tls-key";
        return false;
    }
    if (result.nRequireTlsForPasswords != 0 && result.strTlsCert.empty()) {
        strError = "--require-tls-for-passwords needs --tls-cert and --tls-key";
        return false;
    }
    if (given("--public-host") && result.strTlsCert.empty()) {
        strError = "--public-host needs --tls-cert and --tls-key";
        return false;
    }
    result.bAdmin = given("--admin-port");
    for (const char* pszName : {"--admin-listen", "--admin-port-file"}) {
        if (given(pszName) && !result.bAdmin) {
            strError = std::string(pszName) + " needs --admin-port";
            return false;
        }
    }
    // The admin pages tell about the service and are not for its clients.
    if (result.bAdmin && result.nAdminPort != 0 &&
        (result.nAdminPort == result.nPort ||
         (!result.strTlsCert.empty() && result.nAdminPort == result.nTlsPort))) {
        strError = "--admin-port " + std::to_string(result.nAdminPort) +
                   " is a public port as well: the admin address needs a port of its own";
        return false;
    }
    settings = std::move(result);
    return true;
}

std::string ServeOptionsHelp() {
    // The option and its value in a column of their own; the help beside them, or below a
    // long option.
    constexpr size_t kHelpColumn = 34;
    constexpr size_t kWidth = 100;
    std::string strOut;
    for (const SERVE_OPTION& option : kServeOptions) {
        std::string strHead = "    --" + std::string(option.pszName) +
                              (option.bFlag ? "" : " " + std::string(option.pszValue));
        strOut += strHead;
        if (strHead.size() + 2 > kHelpColumn)
            strOut += "\n" + std::string(kHelpColumn, ' ');
        else
            strOut += std::string(kHelpColumn - strHead.size(), ' ');
        AppendWrapped(strOut, kHelpColumn, kHelpColumn, kWidth, HelpText(option));
    }
    return strOut;
}

std::string ServeOptionsRoff() {
    std::string strOut;
    for (const SERVE_OPTION& option : kServeOptions) {
        strOut += ".TP\n\\fB" + Roff(std::string("--") + option.pszName) + "\\fR" +
                  (option.bFlag ? "" : " \\fI" + Roff(option.pszValue) + "\\fR") + "\n" +
                  Roff(HelpText(option)) + "\n";
    }
    return strOut;
}

} // namespace zentab
