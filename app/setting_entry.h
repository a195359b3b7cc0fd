#pragma once
// Settings as a person enters them, in zentabctl's `config set` and in the desktop programs'
// Settings dialog: which rows of the setting table a user edits, how a typed value is checked
// (one set of refusals, worded once, for both) and how it is stored.

#include "support/setting_table.h"

#include <cstddef>
#include <string>
#include <vector>

// The refusal of a typed value with a character that Windows-1252, the calculator's 8-bit text,
// cannot hold: stored, it would silently become another password or another host name.
std::string SettingNotAnsiError(const SETTING_INFO& s);

// The settings a user may read and write: the calculator's own section of the table.
bool IsUserSetting(const SETTING_INFO& s);
std::vector<const SETTING_INFO*> UserSettings();

// Why the typed value cannot be stored in the setting, in one line that names the setting; empty
// when it can. A SECRET is only refused when empty (the caller knows whether empty means "keep").
std::string SettingValueError(const SETTING_INFO& s, const std::string& value);
// Stores a value that SettingValueError accepts; false when the store refuses the write.
bool StoreSettingValue(const SETTING_INFO& s, const std::string& value);
// The text an edit of the setting starts with: what is stored (numbers as stored, even where the
// transport reads them into their range), the default where nothing is; always empty for SECRET.
std::string SettingEditText(const SETTING_INFO& s);

// One row of a settings form: the setting and the text entered for it.
struct SETTING_ENTRY {
    const SETTING_INFO* pInfo;
    std::string strText;
};

struct SETTINGS_SAVE {
    bool bSaved;
    std::size_t nRow;       // the refused or unstored row when !bSaved
    std::string strMessage; // what to tell the user when !bSaved
};

// Checks every row, then stores them all, so that a refused row leaves every setting as it was.
// An empty SECRET row keeps the stored password.
SETTINGS_SAVE SaveSettingEntries(const std::vector<SETTING_ENTRY>& entries);
