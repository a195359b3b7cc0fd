// The help texts. The usage lines come first and end at the first blank line: the man page
// generator takes them as the synopsis.

#include "app/program_help.h"

#include "app/resource.h"

#ifndef ZENTAB_VERSION
#error "ZENTAB_VERSION comes from CMake's project version"
#endif

namespace {

const char szZentabctlHelp[] =
    "Usage: zentabctl rate ZIP [--address STREET] [--amount AMOUNT [--record]] [--json]\n"
    "       zentabctl rate --city CITY --county COUNTY --state STATE [--amount AMOUNT] [--json]\n"
    "       zentabctl rate --batch FILE|- [--json] [--parallel N]\n"
    "       zentabctl config get [NAME]\n"
    "       zentabctl config set NAME VALUE\n"
    "       zentabctl config set Pwd              (the password is read from standard input)\n"
    "       zentabctl account\n"
    "       zentabctl --help\n"
    "       zentabctl --version\n"
    "\n"
    "The " ZT_CAPTION " for terminals and scripts.\n"
    "\n"
    "rate      Asks the rate service for the sales tax at a five-digit ZIP code or a ZIP+4\n"
    "          code (98501-1001 or 985011001), or at a city,\n"
    "          county and state, as the calculator's Calculate button does, and prints what the\n"
    "          calculator shows: the combined rate, city, county and state with their rates and\n"
    "          the tax on AMOUNT, the total tax and the ZIP code of the answer. AMOUNT is digits\n"
    "          with an optional point and cents, an optional leading $ and US thousands\n"
    "          separators (12, 12.5, $1,234.56); anything else is refused. The customer ID is\n"
    "          the MID setting. When the ZIP code has several rates and the service answers\n"
    "          the lowest, a line after the rates says so and asks for the ZIP+4 code or the\n"
    "          street address.\n"
    "  --address STREET  Sends the street line (123 N Main St) with the ZIP code, for the\n"
    "          rate of that address where the service knows it.\n"
    "  --json  Prints one JSON object instead, with the keys computed, city, county, state, zip,\n"
    "          city_rate, county_rate, state_rate, city_tax, county_tax, state_tax, total_tax\n"
    "          (the texts as the calculator shows them), result (the result code as an unsigned\n"
    "          number, 0 on success, 262662 from saved rates), message (the calculator's\n"
    "          message, or null), source (service, saved, or null without rates) and date (the\n"
    "          day of saved rates, YYYY-MM-DD, or null) and precision (how the service placed\n"
    "          the query: address, zip4, zip5 or zip5-lowest-of-N; null when it did not say).\n"
    "  --record  Also records the purchase of AMOUNT at the ZIP code (or ZIP+4 code or\n"
    "          address) as a transaction with the rate service, which lists it on the\n"
    "          merchant's account page with the precision of its answer, and prints its id\n"
    "          (TID; the key tid with --json).\n"
    "  --batch FILE  Rates every order of FILE (- for standard input), one per line, as CSV:\n"
    "          zip,amount or city,county,state,amount (or zip,city,county,state,amount with an\n"
    "          empty ZIP), an empty amount for none; a first line naming the columns (zip,\n"
    "          city, county, state, amount, zip4, address) is a header and sets their order;\n"
    "          zip4 is the four digits of ZIP+4, address a street line. Prints one line\n"
    "          per order, in order: CSV with the keys line, tax_type (Sales or Use),\n"
    "          total_rate and then those of --json after computed (a header line answers the\n"
    "          input's header), or with --json one JSON object per line with the same keys.\n"
    "          Amounts and rates are plain numbers (0.97, 8.875; 0 for a rate shown as --),\n"
    "          empty or null where there is none. Rows are written as they are answered,\n"
    "          while the input is still being read. A line that fails (or is longer than 4096 "
    "bytes) gets its\n"
    "          message in its row and the rest go on; the exit status is 1 when any line\n"
    "          failed. CSV cells that begin with =, +, - or @ get a leading ' so that no\n"
    "          spreadsheet runs them. A progress bar shows on standard error when it is a\n"
    "          terminal and the batch is long.\n"
    "  --parallel N  Keeps up to N queries on the wire at once (default 1; at most 4 per\n"
    "          host of RateHost). They share the host pool and its response times.\n"
    "config    Reads or writes a setting: MID, RateHost, RatePort, AccountHost,\n"
    "          ConnectTimeoutMS, ReceiveTimeoutMS (1 to 600000; 0 is the default), Pwd,\n"
    "          OfflineDays (0 to 3650).\n"
    "          Without NAME, get lists them all. Pwd is the merchant's password for the rate\n"
    "          service; set reads it from standard input (without echo on a terminal), never\n"
    "          from the command line, and get only says whether it is set. Unset, the\n"
    "          customer ID's decimal text is sent. RateHost may list up to ten hosts,\n"
    "          separated by commas, each with an optional :port (a,b:8081).\n"
    "account   Opens the merchant's account page in the browser, or prints its address when no\n"
    "          browser can be started.\n"
    "\n"
    "A diagnostic log is written to log/debug.txt when the folder log exists in the current\n"
    "folder; without it nothing is logged.\n"
    "\n"
    "Saved rates: the last good answer for each ZIP code and place is kept (at most 10,000,\n"
    "in saved-rates.txt beside the settings). When no rate host can be reached, one answered\n"
    "within OfflineDays days (a setting, default 30; 0 turns this off) is shown instead, with\n"
    "the message \"Quenmark could not be reached: these are the rates of DATE.\" on standard\n"
    "error. Never for --record.\n"
    "\n"
    "Exit status: 0 done; 1 the query or the action failed (the calculator's message is on\n"
    "standard error, and what to check); 2 bad arguments; 3 the rates shown are saved ones.\n";

const char szZentabHelp[] =
    "Usage: zentab\n"
    "       zentab --help\n"
    "       zentab --version\n"
    "\n"
    "The " ZT_CAPTION ".\n"
    "\n"
    "Opens the calculator: type a five-digit ZIP code and, if you like, a purchase amount, and\n"
    "Calculate shows the combined rate, the city, county and state with their rates, and the\n"
    "tax on the amount. Without a ZIP code, the city, county and state fields are asked\n"
    "instead. The Account button opens the merchant's account page in the browser. About\n"
    "Zentab is in the window's context menu and on F1.\n"
    "\n"
    "The settings (MID, Pwd, RateHost, RatePort, AccountHost, ConnectTimeoutMS,\n"
    "ReceiveTimeoutMS, OfflineDays) are those of zentabctl config, in\n"
    "$XDG_CONFIG_HOME/Brendale/settings.reg.\n"
    "\n"
    "When no rate host can be reached, the last answer for the place, if it is at most\n"
    "OfflineDays days old, is shown from saved-rates.txt beside the settings, with the day it\n"
    "was answered.\n"
    "\n"
    "A diagnostic log is written to log/debug.txt below the current folder.\n";

} // namespace

const char* ZentabVersion() {
    return ZENTAB_VERSION;
}

const char* ZentabctlHelp() {
    return szZentabctlHelp;
}

const char* ZentabHelp() {
    return szZentabHelp;
}
