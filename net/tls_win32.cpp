// TLS_LINK with the system's own TLS (Schannel through SSPI). The records travel through
// theSocketCalls as plain HTTP's bytes do, so the exchange's time limits and the socket seam hold
// for the handshake and every read. Schannel is told not to judge the server's certificate
// itself: after each handshake (resumed ones too) the certificate is checked here with the
// system's chain engine and the user's stores, against the host name as the settings write it,
// and, when RateCAFile is set, with that file's CAs trusted besides the system's roots.
//
// One credentials handle per trust (the system's store, or a CA file) is kept for the process:
// Schannel keeps its session cache per credentials handle and target name, so the next connection
// to the same host resumes the session without more work here.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <wincrypt.h>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include "net/tls.h"

#include "net/socket_platform.h"
#include "support/debug.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

// The SSL policy's flags (the same values as the web APIs' SECURITY_FLAG_*), kept here so that
// this file needs neither of those APIs' headers.
constexpr DWORD fdwIgnoreUnknownCA = 0x00000100;
constexpr DWORD fdwIgnoreNameMismatch = 0x00001000;

// The largest TLS record with its header, and what the handshake may buffer at most.
constexpr std::size_t nMaxRecordBytes = 16384 + 2048 + 5;
constexpr std::size_t nMaxHandshakeBytes = 256 * 1024;

std::function<std::time_t()> tlsClockHook;

std::time_t TlsNow() {
    return tlsClockHook ? tlsClockHook() : std::time(nullptr);
}

FILETIME ToFileTime(std::time_t t) {
    // FILETIME counts 100 ns steps from 1601-01-01; time_t seconds from 1970-01-01.
    const ULONGLONG n = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(n & 0xFFFFFFFFULL);
    ft.dwHighDateTime = static_cast<DWORD>(n >> 32);
    return ft;
}

std::string Hex(long nCode) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08lx", static_cast<unsigned long>(nCode));
    return sz;
}

std::wstring Widen(const char* psz) {
    const int nChars = MultiByteToWideChar(CP_UTF8, 0, psz, -1, nullptr, 0);
    if (nChars <= 0) {
        return std::wstring();
    }
    std::wstring str(static_cast<std::size_t>(nChars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, psz, -1, str.data(), nChars);
    str.resize(static_cast<std::size_t>(nChars - 1));
    return str;
}

// What a trust needs: the credentials handle (with Schannel's session cache) and, for a CA file,
// an in-memory store of its certificates.
struct TRUST {
    CredHandle hCred{};
    HCERTSTORE hCAStore = nullptr; // null for the system's store alone
};

// Made at a trust's first use and kept for the process: the host pool ends its connections after
// the exit handlers have run, and their contexts must still find their credentials then. A CA
// file that does not load is tried again at the next connection.
std::mutex mutexTrusts;
std::map<std::string, TRUST>* pTrusts = new std::map<std::string, TRUST>;

// The certificates of a PEM file, in a new memory store; null (with the reason) when the file
// cannot be read or holds none.
HCERTSTORE LoadCAFile(const std::string& strFile, std::string* pstrReason) {
    std::ifstream in(strFile, std::ios::binary);
    if (!in) {
        *pstrReason = "the file cannot be read";
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string strText = text.str();
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (hStore == nullptr) {
        *pstrReason = "no memory store (" + Hex(static_cast<long>(GetLastError())) + ")";
        return nullptr;
    }
    static const char szBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char szEnd[] = "-----END CERTIFICATE-----";
    int nAdded = 0;
    std::size_t nAt = 0;
    while ((nAt = strText.find(szBegin, nAt)) != std::string::npos) {
        const std::size_t nEnd = strText.find(szEnd, nAt);
        if (nEnd == std::string::npos) {
            break;
        }
        const std::string strBlock = strText.substr(nAt, nEnd + sizeof szEnd - 1 - nAt);
        nAt = nEnd;
        DWORD nBytes = 0;
        if (!CryptStringToBinaryA(strBlock.c_str(), static_cast<DWORD>(strBlock.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &nBytes, nullptr, nullptr)) {
            continue;
        }
        std::vector<BYTE> der(nBytes);
        if (CryptStringToBinaryA(strBlock.c_str(), static_cast<DWORD>(strBlock.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &nBytes, nullptr,
                                 nullptr) &&
            CertAddEncodedCertificateToStore(hStore, X509_ASN_ENCODING, der.data(), nBytes,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            ++nAdded;
        }
    }
    if (nAdded == 0) {
        CertCloseStore(hStore, 0);
        *pstrReason = "no certificate in it";
        return nullptr;
    }
    return hStore;
}

// The trust for strCAFile ("" for the system's store alone), or null with a log line.
const TRUST* TrustFor(const std::string& strCAFile) {
    const std::lock_guard<std::mutex> lock(mutexTrusts);
    if (auto it = pTrusts->find(strCAFile); it != pTrusts->end()) {
        return &it->second;
    }
    TRUST trust;
    if (!strCAFile.empty()) {
        std::string strReason;
        trust.hCAStore = LoadCAFile(strCAFile, &strReason);
        if (trust.hCAStore == nullptr) {
            theDebug.Printf("Err: TLS: cannot load the certificates of %s: %s", strCAFile.c_str(),
                            strReason.c_str());
            return nullptr;
        }
    }
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The certificate is checked here after the handshake (with the CA file's roots and the
    // settings' host name), not by Schannel; no client certificate is ever offered.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    const SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                  nullptr, &cred, nullptr, nullptr, &trust.hCred, &expiry);
    if (status != SEC_E_OK) {
        theDebug.Printf("Err: TLS: the system's TLS gives no credentials (%s)",
                        Hex(status).c_str());
        if (trust.hCAStore != nullptr) {
            CertCloseStore(trust.hCAStore, 0);
        }
        return nullptr;
    }
    return &pTrusts->emplace(strCAFile, trust).first->second;
}

bool ParseAddress(const char* pszHost, int* pnFamily, unsigned char* pbAddress) {
    if (inet_pton(AF_INET, pszHost, pbAddress) == 1) {
        *pnFamily = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, pszHost, pbAddress) == 1) {
        *pnFamily = AF_INET6;
        return true;
    }
    return false;
}

// Whether the certificate's alternative names hold the address (4 or 16 bytes). The SSL policy
// matches names only, so a host written as an address is matched here.
bool HasAddress(PCCERT_CONTEXT pCert, const unsigned char* pbAddress, DWORD nLength) {
    const CERT_EXTENSION* pExtension = CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, pCert->pCertInfo->cExtension, pCert->pCertInfo->rgExtension);
    if (pExtension == nullptr) {
        return false;
    }
    CERT_ALT_NAME_INFO* pInfo = nullptr;
    DWORD nSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, pExtension->Value.pbData,
                             pExtension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &pInfo,
                             &nSize)) {
        return false;
    }
    bool bFound = false;
    for (DWORD i = 0; i < pInfo->cAltEntry && !bFound; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = pInfo->rgAltEntry[i];
        bFound = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                 entry.IPAddress.cbData == nLength &&
                 std::memcmp(entry.IPAddress.pbData, pbAddress, nLength) == 0;
    }
    LocalFree(pInfo);
    return bFound;
}

// Why the policy refused the certificate, in the words of the log line.
std::string PolicyReason(DWORD nError, PCCERT_CONTEXT pCert, const FILETIME& now,
                         const char* pszHost) {
    switch (static_cast<HRESULT>(nError)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDCA:
        return "unknown CA (the certificate does not lead to a trusted root)";
    case CERT_E_CN_NO_MATCH:
        return std::string("wrong host name (the certificate is not for ") + pszHost + ")";
    case CERT_E_EXPIRED:
        return CompareFileTime(&now, &pCert->pCertInfo->NotBefore) < 0
                   ? "certificate is not yet valid"
                   : "certificate has expired";
    case CERT_E_WRONG_USAGE:
        return "the certificate is not for a TLS server";
    case CERT_E_REVOKED:
        return "the certificate has been revoked";
    case TRUST_E_CERT_SIGNATURE:
        return "the certificate's signature is not valid";
    default:
        return "the chain does not verify (" + Hex(static_cast<long>(nError)) + ")";
    }
}

// Why a chain's error bits refuse it, in the words of the log line; "" when none does. The
// revocation bits are left out: revocation is not asked for (no CRLs for private CAs), as with
// OpenSSL. Nor is the nesting of validity periods, which current systems no longer require.
std::string ChainReason(DWORD fdwErrors, PCCERT_CONTEXT pCert, const FILETIME& now) {
    fdwErrors &= ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                   CERT_TRUST_IS_NOT_TIME_NESTED);
    if (fdwErrors == 0) {
        return "";
    }
    if ((fdwErrors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                      CERT_TRUST_IS_CYCLIC)) != 0) {
        return "unknown CA (the certificate does not lead to a trusted root)";
    }
    if ((fdwErrors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        return CompareFileTime(&now, &pCert->pCertInfo->NotBefore) < 0
                   ? "certificate is not yet valid"
                   : "certificate has expired";
    }
    if ((fdwErrors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
        return "the certificate's signature is not valid";
    }
    if ((fdwErrors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
        return "the certificate is not for a TLS server";
    }
    if ((fdwErrors & CERT_TRUST_IS_REVOKED) != 0) {
        return "the certificate has been revoked";
    }
    return "the chain does not verify (" + Hex(static_cast<long>(fdwErrors)) + ")";
}

// Checks the server's certificate: a chain to a root the user's stores trust, or to one of the CA
// file's certificates; valid now (or at the test clock's time); for the host as written. The
// reason when it fails.
bool VerifyServer(PCCERT_CONTEXT pCert, const TRUST& trust, const char* pszHost,
                  std::string* pstrReason) {
    HCERTSTORE hExtra = pCert->hCertStore; // the intermediates the server sent
    HCERTSTORE hCollection = nullptr;
    if (trust.hCAStore != nullptr) {
        hCollection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (hCollection == nullptr) {
            *pstrReason = "no certificate store (" + Hex(static_cast<long>(GetLastError())) + ")";
            return false;
        }
        CertAddStoreToCollection(hCollection, pCert->hCertStore, 0, 0);
        CertAddStoreToCollection(hCollection, trust.hCAStore, 0, 0);
        hExtra = hCollection;
    }
    LPSTR apszUsages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = apszUsages;
    FILETIME now = ToFileTime(TlsNow());
    PCCERT_CHAIN_CONTEXT pChain = nullptr;
    const bool bChained = CertGetCertificateChain(nullptr, pCert, tlsClockHook ? &now : nullptr,
                                                  hExtra, &para, 0, nullptr, &pChain) != FALSE;
    if (hCollection != nullptr) {
        CertCloseStore(hCollection, 0);
    }
    if (!bChained || pChain == nullptr) {
        *pstrReason = "no chain can be built (" + Hex(static_cast<long>(GetLastError())) + ")";
        return false;
    }

    // A chain that ends at one of the CA file's certificates is trusted as one that ends at a
    // system root: the policy then only overlooks the unknown root, and still checks the rest.
    DWORD fdwChecks = 0;
    if (trust.hCAStore != nullptr && pChain->cChain > 0 &&
        (pChain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
        const CERT_SIMPLE_CHAIN* pSimple = pChain->rgpChain[0];
        if (pSimple->cElement > 0) {
            PCCERT_CONTEXT pRoot = pSimple->rgpElement[pSimple->cElement - 1]->pCertContext;
            PCCERT_CONTEXT pFound = CertFindCertificateInStore(trust.hCAStore, X509_ASN_ENCODING, 0,
                                                               CERT_FIND_EXISTING, pRoot, nullptr);
            if (pFound != nullptr) {
                CertFreeCertificateContext(pFound);
                fdwChecks |= fdwIgnoreUnknownCA;
            }
        }
    }

    int nFamily = 0;
    unsigned char abAddress[16] = {};
    const bool bAddress = ParseAddress(pszHost, &nFamily, abAddress);
    if (bAddress) {
        if (!HasAddress(pCert, abAddress, nFamily == AF_INET ? 4 : 16)) {
            CertFreeCertificateChain(pChain);
            *pstrReason =
                std::string("wrong host name (the certificate is not for ") + pszHost + ")";
            return false;
        }
        fdwChecks |= fdwIgnoreNameMismatch;
    }
    std::wstring strWideHost = Widen(pszHost);
    HTTPSPolicyCallbackData extra{};
    extra.cbStruct = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.fdwChecks = fdwChecks;
    extra.pwszServerName = strWideHost.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    const bool bPolicy =
        CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, pChain, &policy, &status) != FALSE;
    const DWORD fdwChainErrors = pChain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(pChain);
    if (!bPolicy) {
        *pstrReason =
            "the policy cannot be checked (" + Hex(static_cast<long>(GetLastError())) + ")";
        return false;
    }
    if (status.dwError != 0) {
        *pstrReason = PolicyReason(status.dwError, pCert, now, pszHost);
        return false;
    }
    // The chain's own verdict as well: not every implementation of the SSL policy refuses a
    // chain that stops short of any root (one answers 0 for a lone certificate of an unknown
    // issuer).
    const DWORD fdwAllowed =
        (fdwChecks & fdwIgnoreUnknownCA) != 0 ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
    const std::string strChain = ChainReason(fdwChainErrors & ~fdwAllowed, pCert, now);
    if (!strChain.empty()) {
        *pstrReason = strChain;
        return false;
    }
    return true;
}

} // namespace

struct TLS_LINK::STATE {
    std::int32_t hSocket = 0;
    CLOCK::time_point deadline{};
    const TRUST* pTrust = nullptr;
    CtxtHandle hContext{};
    bool bContext = false; // hContext holds a context to delete
    bool bActive = false;  // the handshake is done and the certificate verified
    bool bResumed = false;
    bool bClosed = false; // the server's close_notify has arrived
    SecPkgContext_StreamSizes sizes{};
    std::string strHost;
    std::vector<char> incoming; // records received and not yet decrypted
    std::vector<char> plain;    // decrypted bytes not yet read
    std::size_t nPlainAt = 0;

    std::uint32_t MSLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CLOCK::now());
        return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
    }
    void SetTimeout(std::uint32_t nTimeoutMS) {
        deadline = CLOCK::now() + std::chrono::milliseconds(nTimeoutMS);
    }

    // Sends all of the bytes within the call's time; false with the socket's error left.
    bool SendAll(const char* pData, std::size_t nLength) {
        while (nLength > 0) {
            const int nSent = theSocketCalls.pSend(
                hSocket, pData, static_cast<std::int32_t>(std::min<std::size_t>(nLength, 1 << 30)));
            if (nSent > 0) {
                pData += nSent;
                nLength -= static_cast<std::size_t>(nSent);
                continue;
            }
            const int nError = nSent < 0 ? theSocketCalls.pLastError() : SockAbortedError();
            if (nError != SockInterruptedError() || MSLeft() == 0) {
                SockSetLastError(nError);
                return false;
            }
        }
        return true;
    }

    // Appends what one receive call gives to incoming, waiting at most what is left of the
    // call's time: above 0 the bytes read, 0 when the peer has closed, negative on failure with
    // the error left for SockLastError().
    int ReadMore() {
        char ab[8192];
        for (;;) {
            const std::uint32_t nLeftMS = MSLeft();
            if (nLeftMS == 0) {
                SockSetLastError(SockTimeoutError());
                return -1;
            }
            const int nRead = theSocketCalls.pRecv(hSocket, ab, sizeof ab, nLeftMS);
            if (nRead > 0) {
                incoming.insert(incoming.end(), ab, ab + nRead);
                return nRead;
            }
            if (nRead == 0) {
                return 0;
            }
            const int nError = theSocketCalls.pLastError();
            if (nError != SockInterruptedError()) {
                SockSetLastError(nError);
                return -1;
            }
        }
    }

    // Keeps the last nExtra bytes of incoming (what a call left unconsumed), drops the rest.
    void KeepExtra(std::size_t nExtra) {
        nExtra = std::min(nExtra, incoming.size());
        incoming.erase(incoming.begin(), incoming.end() - static_cast<std::ptrdiff_t>(nExtra));
    }

    void DeleteContext() {
        if (bContext) {
            DeleteSecurityContext(&hContext);
            bContext = false;
        }
        bActive = false;
        bClosed = false;
        incoming.clear();
        plain.clear();
        nPlainAt = 0;
    }

    // The handshake and the check of the certificate: false with the reason, and the socket error
    // beneath it when there is one.
    bool Handshake(std::string* pstrReason, int* pnError);
};

bool TLS_LINK::STATE::Handshake(std::string* pstrReason, int* pnError) {
    const DWORD fdwRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                             ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                             ISC_REQ_MANUAL_CRED_VALIDATION;
    auto sendToken = [this, pnError](SecBuffer& out) {
        bool bSent = true;
        if (out.pvBuffer != nullptr) {
            if (out.cbBuffer > 0) {
                bSent = SendAll(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
            }
            FreeContextBuffer(out.pvBuffer);
            out.pvBuffer = nullptr;
        }
        if (!bSent) {
            *pnError = SockLastError();
        }
        return bSent;
    };

    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    DWORD fdwGot = 0;
    SECURITY_STATUS status = InitializeSecurityContextA(
        const_cast<CredHandle*>(&pTrust->hCred), nullptr, const_cast<char*>(strHost.c_str()),
        fdwRequest, 0, 0, nullptr, 0, &hContext, &outDesc, &fdwGot, nullptr);
    if (status != SEC_I_CONTINUE_NEEDED) {
        if (out.pvBuffer != nullptr) {
            FreeContextBuffer(out.pvBuffer);
        }
        *pstrReason = "the system's TLS does not start (" + Hex(status) + ")";
        return false;
    }
    bContext = true;
    if (!sendToken(out)) {
        *pstrReason = "socket error " + std::to_string(*pnError);
        return false;
    }

    // A full handshake of TLS 1.2 takes two flights from the server; a resumed one, one.
    int nServerFlights = 0;
    bool bNeedInput = true;
    for (;;) {
        if (bNeedInput || incoming.empty()) {
            if (incoming.size() > nMaxHandshakeBytes) {
                *pstrReason = "the server's handshake is too long";
                return false;
            }
            const int nRead = ReadMore();
            if (nRead <= 0) {
                *pnError = nRead < 0 ? SockLastError() : 0;
                *pstrReason = nRead < 0 ? "socket error " + std::to_string(*pnError)
                                        : std::string("the server closed the connection");
                return false;
            }
        }
        SecBuffer in[2] = {
            {static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        // The next flight of ours, and an alert when the system's TLS gives up.
        SecBuffer outBuffers[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
        outDesc = SecBufferDesc{SECBUFFER_VERSION, 2, outBuffers};
        status = InitializeSecurityContextA(const_cast<CredHandle*>(&pTrust->hCred), &hContext,
                                            const_cast<char*>(strHost.c_str()), fdwRequest, 0, 0,
                                            &inDesc, 0, nullptr, &outDesc, &fdwGot, nullptr);
        if (outBuffers[1].pvBuffer != nullptr) {
            FreeContextBuffer(outBuffers[1].pvBuffer);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (outBuffers[0].pvBuffer != nullptr) {
                FreeContextBuffer(outBuffers[0].pvBuffer);
            }
            bNeedInput = true;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            if (outBuffers[0].pvBuffer != nullptr) {
                FreeContextBuffer(outBuffers[0].pvBuffer);
            }
            *pstrReason = status == SEC_I_INCOMPLETE_CREDENTIALS
                              ? std::string("the server asks for a client certificate")
                              : "the system's TLS refuses the handshake (" + Hex(status) + ")";
            return false;
        }
        ++nServerFlights;
        if (!sendToken(outBuffers[0])) {
            *pstrReason = "socket error " + std::to_string(*pnError);
            return false;
        }
        KeepExtra(in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0);
        if (status == SEC_E_OK) {
            break;
        }
        bNeedInput = incoming.empty();
    }

    SecPkgContext_SessionInfo session{};
    if (QueryContextAttributesA(&hContext, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK) {
        bResumed = (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
    } else {
        bResumed = nServerFlights == 1;
    }
    if (QueryContextAttributesA(&hContext, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK ||
        sizes.cbMaximumMessage == 0) {
        *pstrReason = "the system's TLS gives no record sizes";
        return false;
    }
    // Every connection checks its certificate, a resumed one too: Schannel keeps the server's
    // certificate with its session, so a session never outlives the certificate it came with.
    PCCERT_CONTEXT pCert = nullptr;
    if (QueryContextAttributesA(&hContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &pCert) != SEC_E_OK ||
        pCert == nullptr) {
        *pstrReason = "the server sent no certificate";
        return false;
    }
    std::string strWhy;
    const bool bVerified = VerifyServer(pCert, *pTrust, strHost.c_str(), &strWhy);
    CertFreeCertificateContext(pCert);
    if (!bVerified) {
        *pstrReason = "certificate not accepted: " + strWhy;
        return false;
    }
    return true;
}

TLS_LINK::TLS_LINK() : m_p(std::make_unique<STATE>()) {}

TLS_LINK::~TLS_LINK() {
    End();
}

bool TLS_LINK::Active() const {
    return m_p->bActive;
}

bool TLS_LINK::Resumed() const {
    return m_p->bResumed;
}

bool TLS_LINK::Start(std::int32_t hSocket, const char* pszHost, const TLS_SETTINGS& settings,
                     std::uint32_t nTimeoutMS) {
    End();
    STATE& s = *m_p;
    s.bResumed = false;
    s.strHost = pszHost != nullptr ? pszHost : "";
    s.pTrust = TrustFor(settings.strCAFile);
    if (s.pTrust == nullptr) {
        SockSetLastError(SockAbortedError());
        return false;
    }
    s.hSocket = hSocket;
    s.SetTimeout(nTimeoutMS);
    // The handshake's last flight and the request leave in separate writes: with Nagle's rule the
    // request would wait for the server to acknowledge the first.
    const BOOL bOn = TRUE;
    setsockopt(static_cast<SOCKET>(static_cast<std::uint32_t>(hSocket)), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&bOn), sizeof bOn);

    std::string strReason;
    int nError = 0;
    if (!s.Handshake(&strReason, &nError)) {
        theDebug.Printf("Err: TLS handshake with %s failed: %s", s.strHost.c_str(),
                        strReason.c_str());
        s.bResumed = false;
        s.DeleteContext();
        SockSetLastError(nError != 0 ? nError : SockAbortedError());
        return false;
    }
    s.bActive = true;
    return true;
}

int TLS_LINK::Send(const void* pData, std::int32_t nLength, std::uint32_t nTimeoutMS) {
    STATE& s = *m_p;
    if (!s.bActive || nLength < 0) {
        SockSetLastError(SockAbortedError());
        return -1;
    }
    s.SetTimeout(nTimeoutMS);
    const auto* pBytes = static_cast<const char*>(pData);
    std::vector<char> record;
    std::int32_t nDone = 0;
    while (nDone < nLength) {
        const auto nChunk = static_cast<unsigned long>(std::min<std::int32_t>(
            nLength - nDone, static_cast<std::int32_t>(s.sizes.cbMaximumMessage)));
        record.resize(s.sizes.cbHeader + nChunk + s.sizes.cbTrailer);
        std::memcpy(record.data() + s.sizes.cbHeader, pBytes + nDone, nChunk);
        SecBuffer buffers[4] = {{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                {nChunk, SECBUFFER_DATA, record.data() + s.sizes.cbHeader},
                                {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                                 record.data() + s.sizes.cbHeader + nChunk},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&s.hContext, 0, &desc, 0);
        if (status != SEC_E_OK) {
            theDebug.Printf("Err: TLS send to %s failed: the system's TLS does not encrypt (%s)",
                            s.strHost.c_str(), Hex(status).c_str());
            SockSetLastError(SockAbortedError());
            return -1;
        }
        const std::size_t nRecord = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!s.SendAll(record.data(), nRecord)) {
            return -1;
        }
        nDone += static_cast<std::int32_t>(nChunk);
    }
    return nDone;
}

int TLS_LINK::Recv(void* pBuffer, std::int32_t nMaxBytes, std::uint32_t nTimeoutMS) {
    STATE& s = *m_p;
    if (!s.bActive || nMaxBytes < 0) {
        SockSetLastError(SockAbortedError());
        return -1;
    }
    s.SetTimeout(nTimeoutMS);
    while (s.nPlainAt >= s.plain.size()) {
        s.plain.clear();
        s.nPlainAt = 0;
        if (s.bClosed) {
            return 0;
        }
        if (!s.incoming.empty()) {
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(s.incoming.size()), SECBUFFER_DATA, s.incoming.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(&s.hContext, &desc, 0, nullptr);
            if (status == SEC_E_OK) {
                std::size_t nExtra = 0;
                for (const SecBuffer& b : buffers) {
                    if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                        const auto* p = static_cast<const char*>(b.pvBuffer);
                        s.plain.insert(s.plain.end(), p, p + b.cbBuffer);
                    } else if (b.BufferType == SECBUFFER_EXTRA) {
                        nExtra = b.cbBuffer;
                    }
                }
                s.KeepExtra(nExtra);
                continue; // an empty record gives nothing yet
            }
            if (status == SEC_I_CONTEXT_EXPIRED) {
                // The server's close_notify: the end of the answer, as a plain close is.
                s.bClosed = true;
                s.incoming.clear();
                return 0;
            }
            if (status != SEC_E_INCOMPLETE_MESSAGE) {
                theDebug.Printf(
                    "Err: TLS receive from %s failed: %s", s.strHost.c_str(),
                    status == SEC_I_RENEGOTIATE
                        ? "the server asks to renegotiate"
                        : ("the record does not decrypt (" + Hex(status) + ")").c_str());
                SockSetLastError(SockAbortedError());
                return -1;
            }
            if (s.incoming.size() > nMaxRecordBytes) {
                theDebug.Printf("Err: TLS receive from %s failed: a record is too long",
                                s.strHost.c_str());
                SockSetLastError(SockAbortedError());
                return -1;
            }
        }
        const int nRead = s.ReadMore();
        if (nRead < 0) {
            return -1;
        }
        if (nRead == 0) {
            // A close without close_notify ends the body as a plain connection's close does;
            // one inside a record cuts the record short.
            if (s.incoming.empty()) {
                return 0;
            }
            theDebug.Printf("Err: TLS receive from %s failed: the connection ended inside a record",
                            s.strHost.c_str());
            SockSetLastError(SockAbortedError());
            return -1;
        }
    }
    const std::size_t nCopy =
        std::min(static_cast<std::size_t>(nMaxBytes), s.plain.size() - s.nPlainAt);
    std::memcpy(pBuffer, s.plain.data() + s.nPlainAt, nCopy);
    s.nPlainAt += nCopy;
    return static_cast<int>(nCopy);
}

// Decrypted bytes, or received bytes not yet decrypted: the socket may have nothing more, and a
// wait on it would then run into the time limit while the answer is here.
bool TLS_LINK::Pending() const {
    return m_p->bActive && (m_p->nPlainAt < m_p->plain.size() || !m_p->incoming.empty());
}

// No close_notify is sent: the socket is closed next, and a write to a peer that has gone could
// only fail. The session stays in Schannel's cache for the next connection.
void TLS_LINK::End() {
    m_p->DeleteContext();
}

void SetTlsClockHook(std::function<std::time_t()> clock) {
    tlsClockHook = std::move(clock);
}
