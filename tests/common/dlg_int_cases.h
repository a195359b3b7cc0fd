#pragma once
// How a control's text reads as a number through IDialogWindow::GetDlgItemInt. Every window
// implementation (the Win32 dialog, the Qt window, zentabctl's window and the tests' fake) runs
// this one table, so the calculator reads a customer ID alike everywhere. The answers are those
// of the Win32 GetDlgItemInt with signed conversion, measured under Wine.

#include <string>

namespace zentab::test {

struct DLG_INT_CASE {
    std::string text;
    int nNumber;
};

inline const DLG_INT_CASE aDlgIntCases[] = {
    {"", 0},
    {"12345", 12345},
    {"0", 0},
    {"-0", 0},
    {"007", 7},
    {"-1", -1},
    {"+5", 5},
    // White space before the number is skipped, after it ends the number.
    {"  42", 42},
    {"\t42", 42},
    {"\n5", 5},
    {" -7 ", -7},
    {"42  ", 42},
    // The digits up to the first other character count.
    {"12a", 12},
    {"12ab", 12},
    {"1 2", 1},
    {"1.5", 1},
    {"1e3", 1},
    {"0x10", 0},
    // No digits after the sign, or none at all.
    {"abc", 0},
    {"-", 0},
    {"+", 0},
    {"- 5", 0},
    {"--1", 0},
    {"+-1", 0},
    {"\xA0"
     "3",
     0}, // a no-break space is no white space
    // The range is -2147483647 to 2147483647; beyond it, either way, the text reads as 0.
    {"2147483647", 2147483647},
    {"-2147483647", -2147483647},
    {"2147483648", 0},
    {"-2147483648", 0},
    {"4294967295", 0},
    {"4294967296", 0},
    {"99999999999999999999", 0},
    // Only the first 29 characters are read.
    {"00000000000000000000000000012", 12},
    {"000000000000000000000000000012", 1},
    {"                            7", 7},
    {"                             7", 0},
};

} // namespace zentab::test
