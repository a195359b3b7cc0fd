#include "tests/taxcalc/taxcalc_test_util.h"

#include "net/http.h"
#include "tests/common/temp_dir.h"

#include <memory>
#include <sstream>

namespace zentab::test {

std::basic_string<OLECHAR> W(std::u16string_view text) {
    return std::basic_string<OLECHAR>(text.begin(), text.end());
}

std::u16string Text(BSTR bstr) {
    std::u16string text;
    for (unsigned int i = 0; i < SysStringLen(bstr); ++i) {
        text += static_cast<char16_t>(bstr[i]);
    }
    return text;
}

void TransportTest::TearDown() {
    std::destroy_at(&theHostPool);
    std::construct_at(&theHostPool);
    IsolatedTest::TearDown();
}

std::vector<std::string> TaxCalcLogLines() {
    std::vector<std::string> lines;
    const std::optional<std::string> log = ReadFile(std::filesystem::path("log") / "debug.txt");
    if (!log) {
        return lines;
    }
    std::istringstream in(*log);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("CTaxCalcImp::", 0) == 0 || line.rfind("Err#", 0) == 0 ||
            line == "no pfTotalRate") {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace zentab::test
