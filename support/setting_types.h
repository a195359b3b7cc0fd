#pragma once
// The types of stored values, numbered as in the registry, and the byte order of a DWORD value's
// data. The registry store, the registry-export file and the value logic above them all use these.

#include "support/platform.h"

#include <string>
#include <string_view>

inline constexpr DWORD dwSettingTypeNone = 0;
inline constexpr DWORD dwSettingTypeString = 1; // REG_SZ: 8-bit text and its terminating NUL
inline constexpr DWORD dwSettingTypeBinary = 3; // REG_BINARY: bytes
inline constexpr DWORD dwSettingTypeDWORD = 4;  // REG_DWORD: four bytes, little-endian

// The four data bytes of a DWORD value, least significant first.
std::string DwordToBytes(DWORD dwValue);
// The number in up to four data bytes, least significant first; the bytes a shorter text lacks
// count as zero. Bytes after the fourth are not read.
DWORD DwordFromBytes(std::string_view data);
