#include "support/csv_cell.h"

#include <gtest/gtest.h>

namespace {

// The cells of the account page's export and of zentabctl's batch answers: what a spreadsheet
// would run is made text and quoted; the rest is quoted only where CSV needs it.
TEST(CsvCellTest, FormulasAreGuardedAndFieldsQuotedWhereNeeded) {
    const struct {
        const char* pszText;
        const char* pszCell;
    } cases[] = {
        {"Boston", "Boston"},
        {"02134", "02134"},
        {"", ""},
        {"6.25%", "6.25%"},
        {"a=b", "a=b"},
        // What a spreadsheet would run: a leading quote makes it text, and the cell is quoted.
        {"=1+1", "\"'=1+1\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"--", "\"'--\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        // Some programs strip a leading tab or carriage return before they look.
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        // Plain quoting.
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"$0.51 ", "\"$0.51 \""},
        {" lead", "\" lead\""},
        {"two\nlines", "\"two\nlines\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvCell(c.pszText), c.pszCell) << c.pszText;
    }
}

} // namespace
