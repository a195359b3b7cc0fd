#pragma once
// Throwaway certificate authorities and server certificates for TLS tests, made with OpenSSL in
// the test itself: P-256 keys, validity given in seconds from now (so a certificate can be
// expired or not yet valid), names given as subjectAltName entries ("DNS:localhost",
// "IP:127.0.0.1").

#include <filesystem>
#include <string>

namespace zentab::test {

struct TEST_CA {
    std::string strCertFile; // PEM
    std::string strKeyFile;  // PEM, unencrypted
};

struct TEST_CERT {
    std::string strCertFile;
    std::string strKeyFile;
};

// A self-signed CA named strName, its files in dir.
TEST_CA MakeTestCA(const std::filesystem::path& dir, const std::string& strName);

// A server certificate signed by ca for strAltNames (comma-separated subjectAltName entries),
// valid from nNotBeforeS to nNotAfterS seconds from now.
TEST_CERT MakeServerCert(const std::filesystem::path& dir, const std::string& strName,
                         const TEST_CA& ca, const std::string& strAltNames,
                         long nNotBeforeS = -3600, long nNotAfterS = 3600);

} // namespace zentab::test
