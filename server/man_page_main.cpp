// quenmarkd_man_page TEMPLATE OUTPUT: writes quenmarkd's man page, the template with the options
// of "serve" put in from their table, so that the page lists the options the program takes.
// The build runs it; the packages hold its output.

#include "server/serve_options.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace zentab {

namespace {

// The template's line that the options replace.
constexpr const char* kMarker = ".\\\" The options of serve go here, from their table.";

} // namespace

} // namespace zentab

using namespace zentab;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quenmarkd_man_page TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "quenmarkd_man_page: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream page;
    bool bPlaced = false;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine == kMarker) {
            page << ServeOptionsRoff();
            bPlaced = true;
        } else {
            page << strLine << "\n";
        }
    }
    if (!bPlaced) {
        std::cerr << "quenmarkd_man_page: " << argv[1] << " has no line \"" << kMarker << "\"\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "quenmarkd_man_page: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
