// The README's settings table against the settings table of the code: every row of one is a row
// of the other, with the same section, type, default, range and meaning.

#include "support/setting_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct README_ROW {
    std::string section, name, type, def, range, meaning;
};

std::string Trim(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A cell's text; a cell that is one piece of code loses its backticks.
std::string Cell(const std::string& cell) {
    std::string text = Trim(cell);
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`' &&
        text.find('`', 1) == text.size() - 1) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

std::vector<README_ROW> ReadmeSettings() {
    std::ifstream in(ZENTAB_SOURCE_DIR "/README.md");
    EXPECT_TRUE(in) << "cannot read README.md";
    std::string line;
    while (std::getline(in, line) &&
           line != "| section | value | type | default | range | meaning |") {
    }
    EXPECT_TRUE(in) << "README.md has no settings table with the columns section, value, type, "
                       "default, range, meaning";
    std::getline(in, line); // the separator
    std::vector<README_ROW> rows;
    while (std::getline(in, line) && !line.empty() && line.front() == '|') {
        std::vector<std::string> cells;
        std::stringstream cellStream(line.substr(1));
        std::string cell;
        while (std::getline(cellStream, cell, '|')) {
            cells.push_back(cell);
        }
        EXPECT_EQ(cells.size(), 6u) << line;
        cells.resize(6);
        rows.push_back({Cell(cells[0]), Cell(cells[1]), Cell(cells[2]), Cell(cells[3]),
                        Cell(cells[4]), Trim(cells[5])});
    }
    return rows;
}

// The row as the README should show it.
README_ROW Expected(const SETTING_INFO& s) {
    README_ROW row;
    row.section = std::string(s.pszSection) == szSectionTTS ? std::string(s.pszSection) + "\\<host>"
                                                            : std::string(s.pszSection);
    row.name = s.pszName;
    row.type = s.type == SETTING_TYPE::NUMBER ? "DWORD" : "string";
    if (s.type == SETTING_TYPE::NUMBER) {
        row.def = std::to_string(s.dwDefault);
        row.range = std::to_string(s.dwMin) + " to " + std::to_string(s.dwMax);
    } else if (s.type == SETTING_TYPE::TEXT) {
        row.def = s.pszDefault;
    }
    row.meaning = s.pszDescription;
    return row;
}

TEST(ReadmeSettings, TheReadmeTableIsTheSettingTable) {
    const std::vector<README_ROW> readme = ReadmeSettings();
    std::map<std::string, README_ROW> byName;
    for (const README_ROW& row : readme) {
        EXPECT_TRUE(byName.emplace(row.name, row).second) << row.name << " twice in README.md";
    }
    for (const SETTING_INFO& s : aSettingTable) {
        const auto it = byName.find(s.pszName);
        if (it == byName.end()) {
            ADD_FAILURE() << s.pszName << " is missing from README.md's settings table";
            continue;
        }
        const README_ROW& got = it->second;
        const README_ROW want = Expected(s);
        EXPECT_EQ(got.section, want.section) << s.pszName;
        EXPECT_EQ(got.type, want.type) << s.pszName;
        if (s.type == SETTING_TYPE::SECRET) {
            // Nothing is stored by default; the README says what is sent instead.
            EXPECT_FALSE(got.def.empty()) << s.pszName;
        } else {
            EXPECT_EQ(got.def, want.def) << s.pszName;
        }
        EXPECT_EQ(got.range, want.range) << s.pszName;
        EXPECT_EQ(got.meaning, want.meaning) << s.pszName;
        byName.erase(it);
    }
    for (const auto& [name, row] : byName) {
        ADD_FAILURE() << "README.md lists " << name << ", which the settings table does not have";
    }
}

} // namespace
