#include "support/setting_types.h"

#include <cstddef>

std::string DwordToBytes(DWORD dwValue) {
    std::string data(sizeof(DWORD), '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((dwValue >> (8 * i)) & 0xFF);
    }
    return data;
}

DWORD DwordFromBytes(std::string_view data) {
    DWORD dwValue = 0;
    for (std::size_t i = 0; i < data.size() && i < sizeof(DWORD); ++i) {
        dwValue |= static_cast<DWORD>(static_cast<unsigned char>(data[i])) << (8 * i);
    }
    return dwValue;
}
