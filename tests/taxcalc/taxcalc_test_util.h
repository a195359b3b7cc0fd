#pragma once
// Helpers for the query-object tests: wide texts from char16_t literals on every platform and the
// lines the query object wrote to the debug log. The transport stand-in is FakeFetch.

#include "support/platform.h"
#include "tests/common/fake_fetch.h"
#include "tests/common/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentab::test {

// OLECHAR is char16_t on POSIX and wchar_t on Windows; both hold UTF-16 units.
std::basic_string<OLECHAR> W(std::u16string_view text);
// The text of a field; a null text reads as empty, as the object treats it.
std::u16string Text(BSTR bstr);

// A test whose queries go through the real transport. The host pool is a global that saves each
// host's average when it goes; it is ended (and started afresh) while the test's own settings are
// still in place, so that nothing is written to the user's settings at the process's exit.
class TransportTest : public IsolatedTest {
protected:
    void TearDown() override;
};

// The query object's own lines in log/debug.txt below the current directory, in order: its
// Error lines, the parser's "Err#" lines and "no pfTotalRate".
std::vector<std::string> TaxCalcLogLines();

} // namespace zentab::test
