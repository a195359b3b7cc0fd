// quenmarkd: the rate service that Zentab asks for sales-tax rates, and its command line for
// merchants and rate tables.

#include "server/accounts/auth.h"
#include "server/config_file.h"
#include "server/http/http_server.h"
#include "server/rates/import.h"
#include "server/rates/query.h"
#include "server/rates/rate_table.h"
#include "server/serve_options.h"
#include "server/service.h"
#include "server/store/store.h"
#include "support/printable.h"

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

namespace zentab {

namespace {

// The help around the options of serve, which come from their table.
constexpr const char* kUsageServe =
    "Usage:\n"
    "  quenmarkd serve --rates FILE|FOLDER --db FILE|URI [OPTION VALUE]...\n"
    "      Serves rate queries (GET /tc/rates.cgi?V1&MID=..&Pwd=..&ZIP=..) and the account\n"
    "      page (/m.cgi?MID=..&Login). SIGHUP reopens the access log and reloads the rate table\n"
    "      (a bad table keeps the old one); SIGTERM or SIGINT stop after the requests under way.\n"
    "      Rows answer on the days they are in force. Failed logins are throttled by client\n"
    "      address. --db is a SQLite file, a PostgreSQL URI or libpq's \"host=... dbname=...\"\n"
    "      form; the password may also come from --db-password-file, PGPASSWORD or libpq's\n"
    "      password file (PGPASSFILE or ~/.pgpass). A password in --db is blanked in the\n"
    "      process's arguments.\n"
    "      Options of serve, also \"name = value\" lines of its --config file:\n";

constexpr const char* kUsageCommands =
    "  quenmarkd merchant add --db FILE|URI ID\n"
    "                         [--password P | --password-stdin | --password-is-id]\n"
    "      Adds a merchant. Without a password a random one is made and printed, this once;\n"
    "      the merchant stores it in the calculator (zentabctl config set Pwd).\n"
    "  quenmarkd merchant passwd --db FILE|URI ID\n"
    "                            (--password P | --password-stdin | --password-is-id)\n"
    "  quenmarkd merchant remove --db FILE|URI ID\n"
    "      Removes the merchant and its recorded transactions.\n"
    "  quenmarkd merchant list --db FILE|URI\n"
    "      Every merchant command also takes --db-password-file FILE (see serve).\n"
    "  quenmarkd check-rates FILE|FOLDER\n"
    "      Reads a rate table and reports its size or its first error, without serving it.\n"
    // clang-format off
    QUENMARKD_IMPORT_USAGE
    // clang-format on
    "  quenmarkd --help\n"
    "  quenmarkd --version\n"
    "\n"
    "A password has 8 to 128 characters: letters, digits, blanks and the punctuation of an\n"
    "American keyboard (the rule of the account page). --password shows it to other users of\n"
    "this machine (process list, shell history); --password-stdin reads it from the first line\n"
    "of standard input instead. --password-is-id makes the ID's decimal text the password: what\n"
    "the calculator sends while its Pwd setting is unset, known to anyone who knows the ID, so\n"
    "for trials only.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

std::string UsageText() {
    return kUsageServe + ServeOptionsHelp() + kUsageCommands;
}

// A usage error is one line, and where to read more.
int Usage(const std::string& strWhy) {
    std::cerr << "quenmarkd: " << strWhy << "\nquenmarkd: see quenmarkd --help\n";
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
    if (!args.positional.empty())
        return Usage("unexpected argument " + args.positional.front());
    // A name the command line misspells is reported as such, before the file is read.
    for (const auto& [strName, strValue] : args.options) {
        if (strName.rfind("--", 0) != 0 || FindServeOption(strName.substr(2)) == nullptr)
            return Usage("unknown option " + strName);
    }
    std::string strError;
    if (auto it = args.options.find("--config"); it != args.options.end() && !it->second.empty()) {
        if (!MergeConfigFile(it->second, args.options, strError)) {
            std::cerr << "quenmarkd: " << strError << "\n";
            return 2;
        }
    }
    SERVE_SETTINGS settings;
    if (!SettingsFromOptions(args.options, settings, strError))
        return Usage(strError);
    if (!settings.strTimeZone.empty() && !SetTimeZone(settings.strTimeZone))
        return Usage("unknown --time-zone " + settings.strTimeZone);
    const std::string strRates = settings.strRates;
    const std::string strDB = settings.strDB;

    auto table = std::make_shared<CRateTable>();
    if (!table->Load(strRates, strError)) {
        std::cerr << "quenmarkd: rate table: " << strError << "\n";
        return 1;
    }
    std::cerr << "quenmarkd: rate table " << strRates << ": " << TableSize(*table) << "\n";
    CStore store;
    if (!settings.strDBPasswordFile.empty() &&
        !store.ReadPasswordFile(settings.strDBPasswordFile, strError))
        return Usage(strError);
    if (!store.Open(strDB, strError)) {
        std::cerr << "quenmarkd: database: " << strError << "\n";
        return 1;
    }
    std::cerr << "quenmarkd: database " << CStore::Masked(strDB) << "\n";
    CAuthenticator auth(store);
    CRateService service(store, auth, table);
    service.Sessions().SetIdle(std::chrono::seconds(settings.nSessionIdleSeconds));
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
    verify.nThreads = settings.nVerifyThreads != 0
                          ? settings.nVerifyThreads
                          : std::max(1u, std::max(1u, std::thread::hardware_concurrency()) / 2);
    verify.nMemoryBudget = size_t{settings.nVerifyMemoryMB} << 20;
    verify.nQueueLimit = settings.nVerifyQueue;
    service.Start(verify);
    int nExit = RunHttpServer(settings, service, reload);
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

// The password of merchant add and passwd: given, read from standard input, the ID's text, or
// (add only) made here. A password given or read must meet the account page's rule, which also
// keeps an empty line on standard input from becoming a password.
bool ReadPassword(const ARGS& args, uint32_t nMID, bool bRequired, bool& bMade,
                  std::string& strPassword, std::string& strError) {
    const int nWays =
        static_cast<int>(args.options.count("--password") + args.options.count("--password-stdin") +
                         args.options.count("--password-is-id"));
    if (nWays > 1) {
        strError = "give one of --password, --password-stdin and --password-is-id";
        return false;
    }
    if (args.options.count("--password-is-id") != 0) {
        strPassword = std::to_string(nMID);
        std::cerr << "quenmarkd: merchant " << nMID
                  << "'s password is its ID, which anyone who knows the ID can send\n";
        return true;
    }
    if (args.options.count("--password") != 0) {
        strPassword = args.options.at("--password");
    } else if (args.options.count("--password-stdin") != 0) {
        if (!std::getline(std::cin, strPassword)) {
            strError = "no password on standard input";
            return false;
        }
        if (!strPassword.empty() && strPassword.back() == '\r')
            strPassword.pop_back();
    } else if (bRequired) {
        strError = "give the new password with --password, --password-stdin or --password-is-id";
        return false;
    } else {
        strPassword = RandomPassword();
        bMade = true;
        return true;
    }
    if (!AcceptablePassword(strPassword)) {
        sodium_memzero(strPassword.data(), strPassword.size());
        strError = "the password must have " + std::to_string(kMinPasswordLength) + " to " +
                   std::to_string(kMaxPasswordLength) +
                   " characters: letters, digits, blanks or the punctuation of an American "
                   "keyboard";
        return false;
    }
    return true;
}

int Merchant(int argc, char** argv) {
    if (argc < 3)
        return Usage("merchant needs add, remove, list or passwd");
    std::string strVerb = argv[2];
    ARGS args;
    std::string strError;
    if (!ParseArgs(argc, argv, 3, {"--password-stdin", "--password-is-id"}, args, strError))
        return Usage(strError);
    if (!CheckKnown(
            args,
            {"--db", "--db-password-file", "--password", "--password-stdin", "--password-is-id"},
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
    const bool bSetsPassword = strVerb == "add" || strVerb == "passwd";
    if (!bSetsPassword &&
        (args.options.count("--password") || args.options.count("--password-stdin") ||
         args.options.count("--password-is-id")))
        return Usage("merchant " + strVerb + " takes no password");
    // The password is read and checked before the database is opened (or made): a refused one
    // leaves no trace.
    std::string strHash;
    bool bMade = false;
    std::string strShown; // a password made here, printed once the merchant is stored
    if (bSetsPassword) {
        std::string strPassword;
        if (!ReadPassword(args, nMID, strVerb == "passwd", bMade, strPassword, strError))
            return Usage(strError);
        bool bHashed = HashPassword(strPassword, strHash);
        if (bMade)
            strShown = strPassword;
        sodium_memzero(strPassword.data(), strPassword.size());
        if (!bHashed) {
            std::cerr << "quenmarkd: cannot hash the password (out of memory?)\n";
            return 1;
        }
    }

    CStore store;
    if (auto it = args.options.find("--db-password-file");
        it != args.options.end() && !store.ReadPasswordFile(it->second, strError))
        return Usage(strError);
    if (!store.Open(itDB->second, strError)) {
        std::cerr << "quenmarkd: database: " << strError << "\n";
        return 1;
    }
    bool bOk = true;
    if (bList) {
        std::vector<MERCHANT_INFO> merchants;
        bOk = store.ListMerchants(merchants, strError);
        for (const MERCHANT_INFO& m : merchants)
            std::cout << m.nMID << " transactions=" << m.nTransactions << "\n";
    } else if (strVerb == "remove") {
        bOk = store.RemoveMerchant(nMID, strError);
    } else {
        bOk = strVerb == "add" ? store.AddMerchant(nMID, strHash, strError)
                               : store.SetMerchantHash(nMID, strHash, strError);
    }
    if (!bOk) {
        sodium_memzero(strShown.data(), strShown.size());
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
    std::cout << PrintableText(argv[2]) << ": " << TableSize(table) << ", OK\n";
    return 0;
}

} // namespace

} // namespace zentab

using namespace zentab;

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage("no command");
    std::string strCommand = argv[1];
    if (strCommand == "--help" || strCommand == "-h" || strCommand == "help") {
        std::cout << UsageText();
        return 0;
    }
    if (strCommand == "--version") {
        // The project's one version, which the calculator's programs print too.
        std::cout << "quenmarkd " << ZENTAB_VERSION << "\n";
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
