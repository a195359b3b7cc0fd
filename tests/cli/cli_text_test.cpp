// zentabctl's option reader, its CSV cells and its escapes for the terminal, driven directly.

#include "app/cli/cli_options.h"
#include "app/cli/csv_text.h"
#include "app/cli/order_amount.h"
#include "app/cli/text_utf8.h"
#include "support/printable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using namespace zentab;

namespace zentab::test {
namespace {

TEST(CliTextTest, ControlsAreEscapedForTheTerminal) {
    const struct {
        const char* pszName;
        std::string text;
        std::string escaped;    // PrintableText
        std::string jsonString; // EscapeJsonControls over the library's JSON of the text
    } cases[] = {
        {"plain", "Espa\xc3\xb1ola", "Espa\xc3\xb1ola", "\"Espa\xc3\xb1ola\""},
        {"ESC and BEL", "a\x1b]0;t\x07", "a\\x1B]0;t\\x07", "\"a\\u001b]0;t\\u0007\""},
        {"DEL", "M\x7f", "M\\x7F", "\"M\\u007f\""},
        {"U+009B, the 8-bit CSI",
         "\xc2\x9b"
         "2J",
         "\\u009B2J", "\"\\u009b2J\""},
        {"U+0080 and U+009F, the ends of C1", "\xc2\x80\xc2\x9f", "\\u0080\\u009F",
         "\"\\u0080\\u009f\""},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
        {"backslash", "a\\b", "a\\\\b", "\"a\\\\b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(PrintableText(c.text), c.escaped);
        const std::string json = EscapeJsonControls(nlohmann::json(c.text).dump());
        EXPECT_EQ(json, c.jsonString);
        // A JSON reader gets the very text back.
        EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), c.text);
    }
}

TEST(CliTextTest, OrderAmountsAreReadWholeOrRefused) {
    const struct {
        const char* pszText;
        std::optional<std::string> reading; // none: refused
    } cases[] = {
        {"0", "0"},
        {"12", "12"},
        {"12.5", "12.5"},
        {"12.50", "12.50"},
        {"$10", "10"},
        {"$0.99", "0.99"},
        {"1,234.56", "1234.56"},
        {"$1,234,567", "1234567"},
        {"999,999,999,999.99", "999999999999.99"},
        // Leading zeros do not count towards the twelve digits.
        {"000999999999999", "000999999999999"},
        // A decimal comma, a misplaced separator, a blank as separator.
        {"1,23", std::nullopt},
        {"10,50", std::nullopt},
        {"1,2345", std::nullopt},
        {"1234,567", std::nullopt},
        {",123", std::nullopt},
        {"1,234,5", std::nullopt},
        {"1,", std::nullopt},
        {"1 000", std::nullopt},
        {"1.234", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1.2.3", std::nullopt},
        // No sign, no exponent, nothing after the number, no blanks around it.
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"$", std::nullopt},
        {"$$5", std::nullopt},
        {"5$", std::nullopt},
        {"\xef\xbc\x95", std::nullopt}, // a full-width digit
        // Beyond twelve whole digits the cents would no longer be exact.
        {"1000000000000", std::nullopt},
        {"1,000,000,000,000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(ReadOrderAmount(c.pszText), c.reading);
    }
    EXPECT_NE(OrderAmountRefusal("10,50").find("not '10,50'"), std::string::npos);
}

TEST(CliTextTest, OptionReaderTakesFlagsValuesAndOperands) {
    const std::vector<CLI_OPTION> options = {{"--amount", true}, {"--json", false}};
    const auto refuse = [](const std::string& arg) { return "no '" + arg + "'"; };
    const struct {
        const char* pszName;
        std::vector<std::string> args;
        bool bOperands;
        std::optional<std::string> error; // none: read
        bool bJson;
        std::optional<std::string> amount;
        std::vector<std::string> operands;
    } cases[] = {
        {"nothing", {}, true, std::nullopt, false, std::nullopt, {}},
        {"value apart", {"--amount", "12.50"}, true, std::nullopt, false, "12.50", {}},
        {"value joined", {"--amount=12.50"}, true, std::nullopt, false, "12.50", {}},
        {"empty joined value", {"--amount="}, true, std::nullopt, false, "", {}},
        {"value that looks like an option",
         {"--amount", "--json"},
         true,
         std::nullopt,
         false,
         "--json",
         {}},
        {"flag twice is one flag",
         {"--json", "--json"},
         true,
         std::nullopt,
         true,
         std::nullopt,
         {}},
        {"operands in order",
         {"a", "--json", "-"},
         true,
         std::nullopt,
         true,
         std::nullopt,
         {"a", "-"}},
        {"value missing",
         {"--json", "--amount"},
         true,
         "--amount needs a value",
         false,
         std::nullopt,
         {}},
        {"value twice",
         {"--amount", "1", "--amount=2"},
         true,
         "--amount given twice",
         false,
         std::nullopt,
         {}},
        {"unknown option", {"--amounts"}, true, "no '--amounts'", false, std::nullopt, {}},
        {"flag with a value", {"--json=1"}, true, "no '--json=1'", false, std::nullopt, {}},
        {"first mistake wins",
         {"--bogus", "--amount"},
         true,
         "no '--bogus'",
         false,
         std::nullopt,
         {}},
        {"operand where none is taken",
         {"--json", "02134"},
         false,
         "no '02134'",
         false,
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        try {
            const CCliArgs cli(c.args, options, c.bOperands, refuse);
            EXPECT_EQ(c.error, std::nullopt);
            EXPECT_EQ(cli.Has("--json"), c.bJson);
            EXPECT_EQ(cli.Value("--amount"), c.amount);
            EXPECT_EQ(cli.Operands(), c.operands);
        } catch (const UsageError& e) {
            EXPECT_EQ(std::optional<std::string>(e.text), c.error);
        }
    }
}

TEST(CliTextTest, CsvLinesSplitAsWritten) {
    const struct {
        const char* pszLine;
        bool bClosed;
        std::vector<std::string> fields;
    } cases[] = {
        {"02134,100", true, {"02134", "100"}},
        {"", true, {""}},
        {",", true, {"", ""}},
        {"\"a, b\",c", true, {"a, b", "c"}},
        {"\"say \"\"hi\"\"\"", true, {"say \"hi\""}},
        {"\"open,", false, {"open,"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> fields;
        EXPECT_EQ(SplitCsvLine(c.pszLine, &fields), c.bClosed) << c.pszLine;
        EXPECT_EQ(fields, c.fields) << c.pszLine;
    }
}

} // namespace
} // namespace zentab::test
