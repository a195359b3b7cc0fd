#pragma once
// The small platform layer. On Windows these are the system's own types and functions; on POSIX
// they are ours, with the same contract. This is the one header that may test _WIN32.

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h (a separate block, so that include sorting keeps the order): oleauto.h needs
// the types windows.h declares.
#include <oleauto.h>
#else
using DWORD = std::uint32_t;
using HRESULT = std::int32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// Counted UTF-16 texts with the contract of the automation strings: the length is stored in the
// four bytes before the characters, the text is also NUL-terminated, a null BSTR reads as empty,
// and allocation failure returns null.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* pch, unsigned int cch);
unsigned int SysStringLen(BSTR bstr);
void SysFreeString(BSTR bstr);

// Milliseconds since an arbitrary start, as an unsigned 32-bit count that wraps every ~49.7 days.
DWORD GetTickCount();
#endif
