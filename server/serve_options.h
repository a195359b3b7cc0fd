#pragma once
// The options of "quenmarkd serve" in one table: each option's name, what its value may be, the
// field it sets and its help. The table drives the command line, the settings file of
// "serve --config" (config_file.h), "quenmarkd --help" and the man page, so that a range or a
// default is written once.

#include "server/http/http_server.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zentab {

// Everything "serve" is told: what the HTTP side takes, and the rest.
struct SERVE_SETTINGS : SERVER_CONFIG {
    std::string strConfig; // the settings file, command line only
    std::string strRates;
    std::string strDB;
    std::string strDBPasswordFile;
    std::string strTimeZone;     // empty: the local zone
    unsigned nVerifyThreads = 0; // 0: half the cores, at least one
    unsigned nVerifyMemoryMB = 256;
    unsigned nVerifyQueue = 64;
    unsigned nSessionIdleSeconds = 900;
    unsigned nDBCheckMs = 100;
    // The admin address (/healthz, /readyz, /metrics): served only when --admin-port is given.
    bool bAdmin = false;
    std::string strAdminListen = "127.0.0.1";
    unsigned nAdminPort = 0;
    std::string strAdminPortFile;
    unsigned nRequireTlsForPasswords = 0; // 1: the plain port refuses queries with a password
    unsigned nNoPasswordAsKey = 0;        // 1: only calculator keys answer rate queries
};

// The field an option sets. A text field takes any value but an empty one; a number field takes
// decimal digits within the option's range.
using SERVE_FIELD = std::variant<std::string SERVE_SETTINGS::*, unsigned SERVE_SETTINGS::*,
                                 uint16_t SERVE_SETTINGS::*>;

struct SERVE_OPTION {
    const char* pszName;  // "port": "--port N" on the command line, "port = N" in the file
    const char* pszValue; // how the help shows the value: "N", "FILE", "ADDRESS"
    SERVE_FIELD field;
    uint32_t nMin = 0; // numbers only
    uint32_t nMax = 0;
    bool bRequired = false;           // serve refuses to start without it
    bool bInFile = true;              // also a setting of the file (all but --config itself)
    const char* pszDefault = nullptr; // the default in words; null: the field's own, if any
    const char* pszHelp = "";
    // A flag takes no value on the command line: given, its number field is 1. The settings
    // file writes it as "name = 1" (or 0).
    bool bFlag = false;
};

std::span<const SERVE_OPTION> ServeOptions();

// The flags among the options, as the command line writes them ("--name").
std::vector<std::string> ServeFlags();

// The option of that name (without dashes), or null.
const SERVE_OPTION* FindServeOption(std::string_view name);

// Empty when the value suits the option, else what it should be ("a number from 0 to 65535").
std::string CheckServeValue(const SERVE_OPTION& option, const std::string& strValue);

// Builds the settings from options keyed by "--name", after checking each value and the rules
// between options (--rates and --db are needed, --tls-cert and --tls-key go together, ...). On
// failure strError is one line for the user.
bool SettingsFromOptions(const std::map<std::string, std::string>& options,
                         SERVE_SETTINGS& settings, std::string& strError);

// The options as "quenmarkd --help" lists them, each line indented and at most 100 wide.
std::string ServeOptionsHelp();

// The options as a man page lists them (roff, one .TP paragraph each).
std::string ServeOptionsRoff();

} // namespace zentab
