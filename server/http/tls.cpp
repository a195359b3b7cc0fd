#include "server/http/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace net = boost::asio;

namespace zentab {

namespace {

// TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 has nothing
// else and keeps OpenSSL's own list.
constexpr const char* kTls12Suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The reason OpenSSL gave for its failure ("no start line", "bad decrypt"): the first on its
// queue, the cause, rather than the last, which names only the layer that gave up ("PEM lib").
// The queue is emptied, so that the next failure reports only its own.
std::string OpenSslReason() {
    unsigned long nError = ERR_peek_error();
    const char* pszReason = nError != 0 ? ERR_reason_error_string(nError) : nullptr;
    ERR_clear_error();
    return pszReason != nullptr ? pszReason : "unknown error";
}

// "" when strPath names a regular file that this process can read, else why not. A FIFO or a
// device would hold the start up, or never end.
std::string Unreadable(const std::string& strPath) {
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        return std::strerror(errno);
    return "";
}

// True when the PEM text of a key says it is encrypted (PKCS#8 or the traditional form).
bool IsEncryptedKey(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::string strText(64 * 1024, '\0');
    file.read(strText.data(), static_cast<std::streamsize>(strText.size()));
    strText.resize(static_cast<size_t>(file.gcount()));
    return strText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           strText.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

// A server started by a service manager has no one to type a passphrase; OpenSSL's own prompt
// would wait on the terminal for ever. Refusing makes the load fail at once.
int RefusePassphrase(char*, int, int, void*) {
    return -1;
}

} // namespace

bool MakeTlsContext(const SERVER_CONFIG& config, std::optional<net::ssl::context>& tls,
                    std::string& strError) {
    tls.emplace(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use |
                     net::ssl::context::no_compression);
    SSL_CTX* pContext = tls->native_handle();
    SSL_CTX_set_options(pContext, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    ERR_clear_error();
    if (SSL_CTX_set_cipher_list(pContext, kTls12Suites) != 1) {
        strError = "TLS: cannot set the cipher suites: " + OpenSslReason();
        return false;
    }
    SSL_CTX_set_default_passwd_cb(pContext, RefusePassphrase);
    // Resumption rests on tickets, which the client keeps and the server only decrypts; OpenSSL's
    // store of sessions on the server would add a lock shared by every worker thread, and a sweep
    // of the whole store now and then, for TLS 1.2 clients without tickets alone.
    SSL_CTX_set_session_cache_mode(pContext, SSL_SESS_CACHE_OFF);
    // No ticket at the end of the handshake: each connection sends one with its first answer
    // (CConnection), in the same write, where TLS 1.3 would send two of its own in a write of
    // their own. The calculator keeps one session per host, and each connection renews it.
    SSL_CTX_set_num_tickets(pContext, 0);

    if (std::string strWhy = Unreadable(config.strTlsCert); !strWhy.empty()) {
        strError = "cannot read the TLS certificate " + config.strTlsCert + ": " + strWhy;
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(pContext, config.strTlsCert.c_str()) != 1) {
        strError = "the TLS certificate " + config.strTlsCert +
                   " holds no usable PEM certificate: " + OpenSslReason();
        return false;
    }
    if (std::string strWhy = Unreadable(config.strTlsKey); !strWhy.empty()) {
        strError = "cannot read the TLS key " + config.strTlsKey + ": " + strWhy;
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(pContext, config.strTlsKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::string strReason = OpenSslReason();
        if (IsEncryptedKey(config.strTlsKey))
            strError = "the TLS key " + config.strTlsKey +
                       " is encrypted, and quenmarkd never asks for a passphrase: store the "
                       "key without one, readable by the server's user only";
        else if (strReason == "key values mismatch")
            strError = "the TLS key " + config.strTlsKey + " does not belong to the certificate " +
                       config.strTlsCert;
        else
            strError = "the TLS key " + config.strTlsKey +
                       " holds no usable PEM private key: " + strReason;
        return false;
    }
    if (SSL_CTX_check_private_key(pContext) != 1) {
        strError = "the TLS key " + config.strTlsKey + " does not belong to the certificate " +
                   config.strTlsCert + ": " + OpenSslReason();
        return false;
    }
    return true;
}

} // namespace zentab
