// Secret settings on POSIX. The settings file is the user's alone (written through mkstemp, mode
// 0600, in a folder made 0700), which is the protection this platform gives a per-user value, so
// a secret is kept there as a plain string value. A protected value exported from Windows (binary
// data only that user's Windows account can open) cannot be read here and counts as unset.

#include "support/settings_key.h"

bool ProtectSecret(const std::string& strPlain, DWORD* pdwType, std::string* pStored) {
    *pdwType = dwSettingTypeString;
    pStored->assign(strPlain.c_str(), strPlain.size());
    pStored->push_back('\0');
    return true;
}

bool UnprotectSecret(DWORD dwType, const std::string& stored, std::string* pPlain) {
    if (dwType != dwSettingTypeString) {
        return false;
    }
    pPlain->assign(stored.c_str()); // the text ends at its first NUL
    return true;
}
