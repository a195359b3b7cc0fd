#include "tests/net/test_certificates.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace zentab::test {

namespace {

using KEY = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CERT = std::unique_ptr<X509, decltype(&X509_free)>;

KEY NewKey() {
    return KEY(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// Adds one X509v3 extension in the configuration file's notation, issued by pIssuer.
void AddExtension(X509* pCert, X509* pIssuer, int nNid, const std::string& strValue) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
    X509_EXTENSION* pExt = X509V3_EXT_conf_nid(nullptr, &ctx, nNid, strValue.c_str());
    ASSERT_NE(pExt, nullptr) << strValue;
    X509_add_ext(pCert, pExt, -1);
    X509_EXTENSION_free(pExt);
}

CERT NewCert(const std::string& strCommonName, long nNotBeforeS, long nNotAfterS, long nSerial) {
    CERT cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nSerial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), nNotBeforeS);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), nNotAfterS);
    X509_NAME* pName = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(strCommonName.c_str()), -1,
                               -1, 0);
    return cert;
}

void WritePem(const std::string& strPath, X509* pCert, EVP_PKEY* pKey) {
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    ASSERT_NE(pFile, nullptr) << strPath;
    if (pCert != nullptr) {
        PEM_write_X509(pFile, pCert);
    } else {
        PEM_write_PrivateKey(pFile, pKey, nullptr, nullptr, 0, nullptr, nullptr);
    }
    std::fclose(pFile);
}

template <typename LOAD> auto ReadPem(const std::string& strPath, LOAD load) {
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    EXPECT_NE(pFile, nullptr) << strPath;
    auto* p = pFile != nullptr ? load(pFile, nullptr, nullptr, nullptr) : nullptr;
    if (pFile != nullptr) {
        std::fclose(pFile);
    }
    return p;
}

long nNextSerial = 1000;

} // namespace

TEST_CA MakeTestCA(const std::filesystem::path& dir, const std::string& strName) {
    TEST_CA ca{(dir / (strName + ".crt")).string(), (dir / (strName + ".key")).string()};
    KEY key = NewKey();
    CERT cert = NewCert(strName, -7200, 86400, ++nNextSerial);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    WritePem(ca.strCertFile, cert.get(), nullptr);
    WritePem(ca.strKeyFile, nullptr, key.get());
    return ca;
}

TEST_CERT MakeServerCert(const std::filesystem::path& dir, const std::string& strName,
                         const TEST_CA& ca, const std::string& strAltNames, long nNotBeforeS,
                         long nNotAfterS) {
    TEST_CERT files{(dir / (strName + ".crt")).string(), (dir / (strName + ".key")).string()};
    CERT caCert(ReadPem(ca.strCertFile, PEM_read_X509), X509_free);
    KEY caKey(ReadPem(ca.strKeyFile, PEM_read_PrivateKey), EVP_PKEY_free);
    if (caCert == nullptr || caKey == nullptr) {
        ADD_FAILURE() << "the CA's files do not load";
        return files;
    }
    KEY key = NewKey();
    CERT cert = NewCert(strName, nNotBeforeS, nNotAfterS, ++nNextSerial);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    X509_set_pubkey(cert.get(), key.get());
    AddExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), caCert.get(), NID_subject_alt_name, strAltNames);
    EXPECT_GT(X509_sign(cert.get(), caKey.get(), EVP_sha256()), 0);
    WritePem(files.strCertFile, cert.get(), nullptr);
    WritePem(files.strKeyFile, nullptr, key.get());
    return files;
}

} // namespace zentab::test
