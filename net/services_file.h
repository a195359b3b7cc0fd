#pragma once
// Lookups in the services and protocols files (/etc/services, /etc/protocols), read directly
// rather than through the C library's name-service switch. The socket layer calls them with the
// system's files; the tests give files of their own.

// The protocol of the first entry of the services file whose name or one of its aliases is
// pszService (compared exactly) and whose protocol is pszProtocol (any protocol when null),
// copied into pszProtocolName (zero-terminated, cut to nSize - 1 bytes). False when the file
// cannot be read, has no such entry, or nSize is not positive.
bool ServiceProtocolFromFile(const char* pszFile, const char* pszService, const char* pszProtocol,
                             char* pszProtocolName, int nSize);
// The number of the first entry of the protocols file whose name or one of its aliases is
// pszName (compared exactly). False when the file cannot be read or has no such entry.
bool ProtocolNumberFromFile(const char* pszFile, const char* pszName, int* pnNumber);
