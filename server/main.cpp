// quenmarkd: the rate service that Zentab asks for sales-tax rates, and its command line for
// merchants and rate tables.

#include "server/accounts/auth.h"
#include "server/config_file.h"
#include "server/http/http_server.h"
#include "server/rates/import.h"
#include "server/rates/query.h"
#include "server/rates/rate_table.h"
#include "server/service.h"
#include "server/store/store.h"
#include "support/number_text.h"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  quenmarkd serve --rates FILE|FOLDER --db FILE|URI [--listen ADDRESS] [--port N]\n"
    "                  [--port-file FILE] [--access-log FILE|-] [--threads N]\n"
    "                  [--read-timeout-ms N] [--time-zone NAME]\n"
    "                  [--max-connections N] [--max-connections-per-client N]\n"
    "                  [--verify-threads N] [--verify-memory-mb N] [--verify-queue N]\n"
    "                  [--session-idle-seconds N]\n"
    "                  [--tls-cert FILE --tls-key FILE [--tls-port N] [--public-host NAME]]\n"
    "                  [--config FILE]\n"
    "      Serves rate queries (GET /tc/rates.cgi?V1&MID=..&Pwd=..&ZIP=..) and the account\n"
    "      page (/m.cgi?MID=..&Login). Defaults: --listen 127.0.0.1, --port 80, one thread per\n"
    "      core, a 10000 ms read time-out, no access log. With --port 0 the system picks the\n"
    "      port; it is printed as \"quenmarkd listening on ADDRESS:PORT\" and written to the\n"
    "      port file. SIGHUP reopens the access log and reloads the rate table (a bad file\n"
    "      keeps the old table); SIGTERM or SIGINT stop after the requests under way. A\n"
    "      FOLDER's *.csv files form one table. Rows answer on the days they are in force, by\n"
    "      the date in --time-zone (a zone name such as America/New_York; default: the local\n"
    "      zone).\n"
    "      Connections: by default as many as the descriptor limit leaves room for (at most\n"
    "      10000), and from one client address (IPv6: one /64) half of them, at most 256.\n"
    "      Password checks run on --verify-threads threads (default: half the cores), with\n"
    "      at most --verify-memory-mb MB (default 256) in use and --verify-queue checks\n"
    "      waiting (default 64).\n"
    "      A login to the account page ends after --session-idle-seconds without a request\n"
    "      (default 900). With --tls-cert and --tls-key (PEM), the account page is served\n"
    "      over HTTPS on --tls-port (default 443; 0: the system picks, and it is printed), and\n"
    "      the plain port sends account-page requests there (to --public-host, default the\n"
    "      listen address); rate queries stay on it.\n"
    "      --config reads the same settings from a file of \"name = value\" lines\n"
    "      (\"port = 8080\"; '#' starts a comment line); options on the command line win.\n"
    "      --db is a SQLite file (made when missing) or a PostgreSQL URI\n"
    "      (postgresql://USER@HOST[:PORT]/DATABASE, or postgres://...; the password from\n"
    "      PGPASSWORD or the password file, PGPASSFILE or ~/.pgpass, as libpq reads them),\n"
    "      or libpq's \"host=... dbname=...\" form, which several instances may share.\n"
    "      --db-password-file FILE (serve and merchant) reads the database password from the\n"
    "      first line of FILE. A password in --db is blanked in the process's arguments.\n"
    "      While PostgreSQL is away, queries without Amt are answered for merchants whose\n"
    "      password was checked before, and transactions are refused at once; the\n"
    "      connection comes back by itself.\n"
    "  quenmarkd merchant add --db FILE|URI ID [--password P | --password-stdin]\n"
    "      Adds a merchant. Without a password a random one is made and printed, this once;\n"
    "      the merchant stores it in the calculator (zentabctl config set Pwd).\n"
    "  quenmarkd merchant passwd --db FILE|URI ID (--password P | --password-stdin)\n"
    "  quenmarkd merchant remove --db FILE|URI ID\n"
    "      Removes the merchant and its recorded transactions.\n"
    "  quenmarkd merchant list --db FILE|URI\n"
    "  quenmarkd check-rates FILE|FOLDER\n"
    "      Reads a rate table and reports its size or its first error, without serving it.\n"
    // clang-format off
    QUENMARKD_IMPORT_USAGE
    // clang-format on
    "  quenmarkd --help\n"
    "\n"
    "--password shows the password to other users of this machine (process list, shell\n"
    "history); --password-stdin reads it from the first line of standard input instead.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

int Usage(const std::string& strWhy) {
    std::cerr << "quenmarkd: " << strWhy << "\n" << kUsage;
    return 2;
}

// "--name value" options and positional arguments. Flags listed in flags take no value.
struct ARGS {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};

bool ParseArgs(int argc, char** argv, int nFirst, const std::vector<std::string>& flags, ARGS& args,
               std::string& strError) {
    for (int i = nFirst; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            bool bFlag = false;
            for (const std::string& f : flags)
                bFlag = bFlag || f == arg;
            if (bFlag) {
                args.options[arg] = "";
                continue;
            }
            if (i + 1 >= argc) {
                strError = arg + " needs a value";
                return false;
            }
            args.options[arg] = argv[++i];
            if (arg == "--db")
                CStore::HidePassword(argv[i]); // copied above; ps shows it no more
        } else {
            args.positional.push_back(arg);
        }
    }
    return true;
}

bool CheckKnown(const ARGS& args, const std::vector<std::string>& known, std::string& strError) {
    for (const auto& [name, value] : args.options) {
        bool bKnown = false;
        for (const std::string& k : known)
            bKnown = bKnown || k == name;
        if (!bKnown) {
            strError = "unknown option " + name;
            return false;
        }
    }
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned nMax, unsigned& nValue) {
    const std::optional<std::uint32_t> optValue = ReadUnsigned(text, nMax);
    if (!optValue)
        return false;
    nValue = *optValue;
    return true;
}

std::string TableSize(const CRateTable& table) {
    return std::to_string(table.ZIPCount()) + " ZIP codes, " + std::to_string(table.size()) +
           " rows";
}

// Sets the zone whose date chooses the rows in force. Runs before any thread starts, since the
// C library reads TZ without a lock. Only names of the zone database are taken: the C library
// would quietly use UTC for a name it does not know.
bool SetTimeZone(const std::string& strName) {
    if (strName.empty() || strName.front() == '/' || strName.find("..") != std::string::npos)
        return false;
    const char* pszDir = std::getenv("TZDIR");
    std::string strFile =
        std::string(pszDir != nullptr ? pszDir : "/usr/share/zoneinfo") + "/" + strName;
    std::FILE* pFile = std::fopen(strFile.c_str(), "rb");
    char szMagic[4] = {};
    bool bZone = pFile != nullptr && std::fread(szMagic, 1, 4, pFile) == 4 &&
                 std::string_view(szMagic, 4) == "TZif";
    if (pFile != nullptr)
        std::fclose(pFile);
    if (!bZone)
        return false;
    setenv("TZ", strName.c_str(), 1);
    tzset();
    return true;
}

int Serve(ARGS args) {
    const std::vector<std::string> known = {"--rates",
                                            "--db",
                                            "--db-password-file",
                                            "--listen",
                                            "--port",
                                            "--port-file",
                                            "--access-log",
                                            "--threads",
                                            "--read-timeout-ms",
                                            "--time-zone",
                                            "--max-connections",
                                            "--max-connections-per-client",
                                            "--verify-threads",
                                            "--verify-memory-mb",
                                            "--verify-queue",
                                            "--session-idle-seconds",
                                            "--tls-cert",
                                            "--tls-key",
                                            "--tls-port",
                                            "--public-host"};
    std::string strError;
    std::optional<std::string> optConfig;
    if (auto it = args.options.find("--config"); it != args.options.end()) {
        optConfig = it->second;
        args.options.erase(it);
    }
    if (!CheckKnown(args, known, strError))
        return Usage(strError);
    if (optConfig && !MergeConfigFile(*optConfig, known, args.options, strError)) {
        std::cerr << "quenmarkd: " << strError << "\n";
        return 2;
    }
    if (!args.positional.empty())
        return Usage("unexpected argument " + args.positional.front());
    auto get = [&](const char* pszName) {
        auto it = args.options.find(pszName);
        return it == args.options.end() ? std::string() : it->second;
    };
    std::string strRates = get("--rates");
    std::string strDB = get("--db");
    if (strRates.empty() || strDB.empty())
        return Usage("serve needs --rates and --db");
    SERVER_CONFIG config;
    if (!get("--listen").empty())
        config.strListen = get("--listen");
    unsigned nValue = 0;
    if (!get("--port").empty()) {
        if (!ParseUnsigned(get("--port"), 65535, nValue))
            return Usage("bad --port");
        config.nPort = static_cast<uint16_t>(nValue);
    }
    if (!get("--threads").empty()) {
        if (!ParseUnsigned(get("--threads"), 256, nValue) || nValue == 0)
            return Usage("bad --threads");
        config.nThreads = nValue;
    }
    if (!get("--read-timeout-ms").empty()) {
        if (!ParseUnsigned(get("--read-timeout-ms"), 3600000, nValue) || nValue == 0)
            return Usage("bad --read-timeout-ms");
        config.nReadTimeoutMS = nValue;
    }
    // Password checks: threads (0: half the cores, at least one), memory for the checks running
    // at once, checks waiting.
    unsigned nVerifyThreads = 0;
    unsigned nVerifyMemoryMB = 256;
    unsigned nVerifyQueue = 64;
    struct LIMIT_OPTION {
        const char* pszName;
        unsigned nMax;
        unsigned& nValue;
    };
    const LIMIT_OPTION limits[] = {
        {"--max-connections", 1000000, config.nMaxConnections},
        {"--max-connections-per-client", 1000000, config.nMaxConnectionsPerClient},
        {"--verify-threads", 64, nVerifyThreads},
        {"--verify-memory-mb", 65536, nVerifyMemoryMB},
        {"--verify-queue", 100000, nVerifyQueue},
    };
    for (const LIMIT_OPTION& o : limits) {
        if (!get(o.pszName).empty() &&
            (!ParseUnsigned(get(o.pszName), o.nMax, o.nValue) || o.nValue == 0))
            return Usage(std::string("bad ") + o.pszName);
    }
    unsigned nSessionIdle = 900;
    if (!get("--session-idle-seconds").empty() &&
        (!ParseUnsigned(get("--session-idle-seconds"), 86400, nSessionIdle) || nSessionIdle == 0))
        return Usage("bad --session-idle-seconds");
    config.strTlsCert = get("--tls-cert");
    config.strTlsKey = get("--tls-key");
    if (config.strTlsCert.empty() != config.strTlsKey.empty())
        return Usage("--tls-cert and --tls-key go together");
    if (!get("--tls-port").empty()) {
        if (config.strTlsCert.empty())
            return Usage("--tls-port needs --tls-cert and --tls-key");
        if (!ParseUnsigned(get("--tls-port"), 65535, nValue))
            return Usage("bad --tls-port");
        config.nTlsPort = static_cast<uint16_t>(nValue);
    }
    config.strPublicHost = get("--public-host");
    if (!config.strPublicHost.empty() && config.strTlsCert.empty())
        return Usage("--public-host needs --tls-cert and --tls-key");
    config.strPortFile = get("--port-file");
    config.strAccessLog = get("--access-log");

    if (args.options.count("--time-zone") && !SetTimeZone(get("--time-zone")))
        return Usage("unknown --time-zone " + get("--time-zone"));

    auto table = std::make_shared<CRateTable>();
    if (!table->Load(strRates, strError)) {
        std::cerr << "quenmarkd: rate table: " << strError << "\n";
        return 1;
    }
    std::cerr << "quenmarkd: rate table " << strRates << ": " << TableSize(*table) << "\n";
    CStore store;
    if (!get("--db-password-file").empty() &&
        !store.ReadPasswordFile(get("--db-password-file"), strError))
        return Usage(strError);
    if (!store.Open(strDB, strError)) {
        std::cerr << "quenmarkd: database: " << strError << "\n";
        return 1;
    }
    std::cerr << "quenmarkd: database " << CStore::Masked(strDB) << "\n";
    CAuthenticator auth(store);
    CRateService service(store, auth, table);
    service.Sessions().SetIdle(std::chrono::seconds(nSessionIdle));
    // Another instance changed a merchant's password or removed it: its logins here end (the
    // password it remembers is forgotten by the store itself).
    store.Watch([&service](uint32_t nMID, bool bOwn) {
        if (!bOwn)
            service.Sessions().EndOthers(nMID, "");
    });
    auto reload = [&service, strRates] {
        auto fresh = std::make_shared<CRateTable>();
        std::string strWhy;
        if (!fresh->Load(strRates, strWhy)) {
            std::cerr << "quenmarkd: reload of " << strRates
                      << " failed, keeping the old table: " << strWhy << std::endl;
            return;
        }
        // Swap first, then say so: whoever reads the log line may query the new table at once.
        std::string strSize = TableSize(*fresh);
        service.SetTable(std::move(fresh));
        std::cerr << "quenmarkd: reloaded " << strRates << ": " << strSize << std::endl;
    };
    VERIFY_POOL_CONFIG verify;
    verify.nThreads = nVerifyThreads != 0
                          ? nVerifyThreads
                          : std::max(1u, std::max(1u, std::thread::hardware_concurrency()) / 2);
    verify.nMemoryBudget = size_t{nVerifyMemoryMB} << 20;
    verify.nQueueLimit = nVerifyQueue;
    service.Start(verify);
    int nExit = RunHttpServer(config, service, reload);
    store.Watch({}); // no more calls into the service, which goes first
    return nExit;
}

// A random password of 20 letters and digits (about 119 bits), without look-alike characters.
std::string RandomPassword() {
    static constexpr char szAlphabet[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY34679";
    std::string strPassword(20, ' ');
    for (char& ch : strPassword)
        ch = szAlphabet[randombytes_uniform(sizeof szAlphabet - 1)];
    return strPassword;
}

bool ReadPassword(const ARGS& args, bool bRequired, bool& bMade, std::string& strPassword,
                  std::string& strError) {
    bool bGiven = args.options.count("--password") != 0;
    bool bStdin = args.options.count("--password-stdin") != 0;
    if (bGiven && bStdin) {
        strError = "give --password or --password-stdin, not both";
        return false;
    }
    if (bGiven) {
        strPassword = args.options.at("--password");
    } else if (bStdin) {
        if (!std::getline(std::cin, strPassword)) {
            strError = "no password on standard input";
            return false;
        }
        if (!strPassword.empty() && strPassword.back() == '\r')
            strPassword.pop_back();
    } else if (bRequired) {
        strError = "give the new password with --password or --password-stdin";
        return false;
    } else {
        strPassword = RandomPassword();
        bMade = true;
    }
    return true;
}

int Merchant(int argc, char** argv) {
    if (argc < 3)
        return Usage("merchant needs add, remove, list or passwd");
    std::string strVerb = argv[2];
    ARGS args;
    std::string strError;
    if (!ParseArgs(argc, argv, 3, {"--password-stdin"}, args, strError))
        return Usage(strError);
    if (!CheckKnown(args, {"--db", "--db-password-file", "--password", "--password-stdin"},
                    strError))
        return Usage(strError);
    auto itDB = args.options.find("--db");
    if (itDB == args.options.end() || itDB->second.empty())
        return Usage("merchant " + strVerb + " needs --db");
    bool bList = strVerb == "list";
    if (!bList && strVerb != "add" && strVerb != "remove" && strVerb != "passwd")
        return Usage("unknown merchant command " + strVerb);
    if (args.positional.size() != (bList ? 0u : 1u))
        return Usage(bList ? "merchant list takes no ID" : "merchant " + strVerb + " needs one ID");
    uint32_t nMID = 0;
    if (!bList) {
        std::optional<uint32_t> optMID = ParseMID(args.positional.front());
        if (!optMID)
            return Usage("the ID must be a number from 1 to 2147483647");
        nMID = *optMID;
    }
    if ((strVerb == "remove" || bList) &&
        (args.options.count("--password") || args.options.count("--password-stdin")))
        return Usage("merchant " + strVerb + " takes no password");

    CStore store;
    if (auto it = args.options.find("--db-password-file");
        it != args.options.end() && !store.ReadPasswordFile(it->second, strError))
        return Usage(strError);
    if (!store.Open(itDB->second, strError)) {
        std::cerr << "quenmarkd: database: " << strError << "\n";
        return 1;
    }
    bool bOk = true;
    std::string strShown; // a password made here, printed once the merchant is stored
    if (bList) {
        std::vector<MERCHANT_INFO> merchants;
        bOk = store.ListMerchants(merchants, strError);
        for (const MERCHANT_INFO& m : merchants)
            std::cout << m.nMID << " transactions=" << m.nTransactions << "\n";
    } else if (strVerb == "remove") {
        bOk = store.RemoveMerchant(nMID, strError);
    } else {
        std::string strPassword, strHash;
        bool bMade = false;
        if (!ReadPassword(args, strVerb == "passwd", bMade, strPassword, strError))
            return Usage(strError);
        if (bMade)
            strShown = strPassword;
        if (!HashPassword(strPassword, strHash)) {
            std::cerr << "quenmarkd: cannot hash the password (out of memory?)\n";
            return 1;
        }
        sodium_memzero(strPassword.data(), strPassword.size());
        bOk = strVerb == "add" ? store.AddMerchant(nMID, strHash, strError)
                               : store.SetMerchantHash(nMID, strHash, strError);
    }
    if (!bOk) {
        std::cerr << "quenmarkd: " << strError << "\n";
        return 1;
    }
    if (!strShown.empty()) {
        std::cout << "merchant " << nMID
                  << " added; its password, shown only this once: " << strShown << std::endl;
        sodium_memzero(strShown.data(), strShown.size());
    }
    return 0;
}

int CheckRates(int argc, char** argv) {
    if (argc != 3)
        return Usage("check-rates needs one FILE or FOLDER");
    CRateTable table;
    std::string strError;
    if (!table.Load(argv[2], strError)) {
        std::cerr << strError << "\n";
        return 1;
    }
    std::cout << argv[2] << ": " << TableSize(table) << ", OK\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage("no command");
    std::string strCommand = argv[1];
    if (strCommand == "--help" || strCommand == "-h" || strCommand == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (sodium_init() < 0) {
        std::cerr << "quenmarkd: libsodium cannot start\n";
        return 1;
    }
    if (strCommand == "serve") {
        ARGS args;
        std::string strError;
        if (!ParseArgs(argc, argv, 2, {}, args, strError))
            return Usage(strError);
        return Serve(args);
    }
    if (strCommand == "merchant")
        return Merchant(argc, argv);
    if (strCommand == "check-rates")
        return CheckRates(argc, argv);
    if (strCommand == "import")
        return RunImport(argc, argv);
    return Usage("unknown command " + strCommand);
}
