// zentab_man_page PROGRAM TEMPLATE OUTPUT: writes the man page of zentab or zentabctl, the
// template with the program's own help put in (its usage lines as the synopsis, the rest as the
// description), so that the page lists every command and option the program takes. The build
// runs it; the packages hold its output.

#include "app/program_help.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The template's line that the help replaces.
constexpr const char* kMarker = ".\\\" The help of the program goes here.";

// One line of help as roff text shown as it is: backslashes and hyphens escaped (a plain "-" may
// become a hyphen that cannot be copied into a shell), and a leading "." or "'" made text.
std::string RoffLine(const std::string& strLine) {
    std::string strOut;
    if (!strLine.empty() && (strLine[0] == '.' || strLine[0] == '\'')) {
        strOut += "\\&";
    }
    for (char ch : strLine) {
        if (ch == '\\') {
            strOut += "\\e";
        } else if (ch == '-') {
            strOut += "\\-";
        } else {
            strOut += ch;
        }
    }
    return strOut;
}

// The help as the page's SYNOPSIS and DESCRIPTION, each kept in its lines and blanks (.nf).
std::string HelpRoff(const std::string& strHelp) {
    std::ostringstream roff;
    std::istringstream lines(strHelp);
    roff << ".SH SYNOPSIS\n.nf\n";
    bool bSynopsis = true;
    for (std::string strLine; std::getline(lines, strLine);) {
        if (bSynopsis && strLine.empty()) {
            roff << ".fi\n.SH DESCRIPTION\n.nf\n";
            bSynopsis = false;
            continue;
        }
        if (bSynopsis) {
            // "Usage: " and the blanks that line the other usage lines up with it.
            const std::string strUsage = "Usage: ";
            if (strLine.rfind(strUsage, 0) == 0 ||
                strLine.find_first_not_of(' ') == strUsage.size()) {
                strLine.erase(0, strUsage.size());
            }
        }
        roff << RoffLine(strLine) << "\n";
    }
    roff << ".fi\n";
    return roff.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: zentab_man_page zentab|zentabctl TEMPLATE OUTPUT\n";
        return 2;
    }
    const std::string strProgram = argv[1];
    const char* pszHelp = strProgram == "zentab"      ? ZentabHelp()
                          : strProgram == "zentabctl" ? ZentabctlHelp()
                                                      : nullptr;
    if (pszHelp == nullptr) {
        std::cerr << "zentab_man_page: no program " << strProgram << "\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "zentab_man_page: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::ostringstream page;
    bool bPlaced = false;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine == kMarker) {
            page << HelpRoff(pszHelp);
            bPlaced = true;
        } else {
            page << strLine << "\n";
        }
    }
    if (!bPlaced) {
        std::cerr << "zentab_man_page: " << argv[2] << " has no line \"" << kMarker << "\"\n";
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "zentab_man_page: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
