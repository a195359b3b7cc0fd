// Secret settings on Windows: the data protection API seals the value with the user's logon
// credentials, and the registry keeps only the sealed bytes (REG_BINARY). Another account, or the
// same file on another machine, cannot open them. A plain string value (as a .reg file imports
// it) is read as it stands, so that a merchant can still set the value that way.

#include "support/settings_key.h"

#include <wincrypt.h>

namespace {

// Frees what the protection functions allocate.
class LocalBlob {
public:
    LocalBlob() = default;
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;

    DATA_BLOB blob{};
};

DATA_BLOB InBlob(const std::string& data) {
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(data.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    return in;
}

} // namespace

bool ProtectSecret(const std::string& strPlain, DWORD* pdwType, std::string* pStored) {
    if (strPlain.size() > MAXDWORD) {
        return false;
    }
    DATA_BLOB in = InBlob(strPlain);
    LocalBlob out;
    if (!CryptProtectData(&in, L"Zentab", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
        return false;
    }
    *pdwType = dwSettingTypeBinary;
    pStored->assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}

bool UnprotectSecret(DWORD dwType, const std::string& stored, std::string* pPlain) {
    if (dwType == dwSettingTypeString) {
        pPlain->assign(stored.c_str());
        return true;
    }
    if (dwType != dwSettingTypeBinary || stored.size() > MAXDWORD) {
        return false;
    }
    DATA_BLOB in = InBlob(stored);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob)) {
        return false;
    }
    pPlain->assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}
