// Logins against a real SQLite database in a temporary folder: the slow hash is checked once,
// later queries use the remembered digest, and failures lock the customer ID out for a while.

#include "server/auth.h"
#include "server/store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

namespace {

class AuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "quenmarkd-auth-XXXXXX").string();
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_strDir = strTemplate;
        std::string strError;
        ASSERT_TRUE(m_store.Open(m_strDir + "/q.db", strError)) << strError;
        AddMerchant(12345, "12345");
        m_auth.SetClock([this] { return m_now; });
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
    void AddMerchant(uint32_t nMID, const std::string& strPassword) {
        std::string strHash, strError;
        ASSERT_TRUE(CAuthenticator::HashPassword(strPassword, strHash));
        ASSERT_TRUE(m_store.AddMerchant(nMID, strHash, strError)) << strError;
    }

    std::string m_strDir;
    CStore m_store;
    CAuthenticator m_auth{m_store};
    CAuthenticator::CLOCK::time_point m_now = CAuthenticator::CLOCK::now();
};

TEST_F(AuthTest, StoresOnlyASaltedSlowHash) {
    AddMerchant(777, "12345");
    std::optional<std::string> optA = m_store.GetMerchantHash(12345);
    std::optional<std::string> optB = m_store.GetMerchantHash(777);
    ASSERT_TRUE(optA && optB);
    EXPECT_EQ(optA->rfind("$argon2id$", 0), 0u) << *optA;
    EXPECT_EQ(optA->find("12345"), std::string::npos);
    EXPECT_NE(*optA, *optB) << "same password, different salt";
    EXPECT_FALSE(m_store.GetMerchantHash(1).has_value());
}

TEST_F(AuthTest, ChecksPasswordsBeforeAndAfterTheyAreRemembered) {
    EXPECT_FALSE(m_auth.Check(12345, "1234"));
    EXPECT_TRUE(m_auth.Check(12345, "12345"));
    // Now from the remembered digest.
    EXPECT_TRUE(m_auth.Check(12345, "12345"));
    EXPECT_FALSE(m_auth.Check(12345, "123456"));
    EXPECT_FALSE(m_auth.Check(12345, ""));
    EXPECT_FALSE(m_auth.Check(999, "999"));
    // A new password (from another process, say) replaces the remembered one at once.
    std::string strHash, strError;
    ASSERT_TRUE(CAuthenticator::HashPassword("fresh", strHash));
    ASSERT_TRUE(m_store.SetMerchantHash(12345, strHash, strError));
    EXPECT_FALSE(m_auth.Check(12345, "12345"));
    EXPECT_TRUE(m_auth.Check(12345, "fresh"));
    ASSERT_TRUE(m_store.RemoveMerchant(12345, strError));
    EXPECT_FALSE(m_auth.Check(12345, "fresh"));
}

TEST_F(AuthTest, RepeatedFailuresLockTheIdOutWithGrowingPauses) {
    m_auth.SetThrottle(3, 10, 25);
    ASSERT_TRUE(m_auth.Check(12345, "12345"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(m_auth.Check(12345, "wrong"));
    EXPECT_TRUE(m_auth.Check(12345, "12345")) << "three failures are free, and success resets";
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(m_auth.Check(12345, "wrong"));
    // Locked for 10 s: even the right password is refused.
    EXPECT_FALSE(m_auth.Check(12345, "12345"));
    m_now += std::chrono::seconds(9);
    EXPECT_FALSE(m_auth.Check(12345, "12345"));
    m_now += std::chrono::seconds(2);
    // A failure after the pause doubles it: 20 s, then the cap of 25 s.
    EXPECT_FALSE(m_auth.Check(12345, "wrong"));
    m_now += std::chrono::seconds(19);
    EXPECT_FALSE(m_auth.Check(12345, "12345"));
    m_now += std::chrono::seconds(2);
    EXPECT_FALSE(m_auth.Check(12345, "wrong"));
    m_now += std::chrono::seconds(24);
    EXPECT_FALSE(m_auth.Check(12345, "12345"));
    m_now += std::chrono::seconds(2);
    EXPECT_TRUE(m_auth.Check(12345, "12345"));
    // Other merchants are not affected by one merchant's lock.
    AddMerchant(2, "2");
    for (int i = 0; i < 5; ++i)
        m_auth.Check(12345, "wrong");
    EXPECT_TRUE(m_auth.Check(2, "2"));
}

TEST_F(AuthTest, TransactionIdsGrowAndListNewestFirst) {
    TRANSACTION_RECORD record;
    record.nMID = 12345;
    record.strZIPs = "02134";
    record.strRate = "6.25";
    record.nAmountCents = 1000;
    record.nTaxCents = 63;
    int64_t nFirst = m_store.AddTransaction(record);
    int64_t nSecond = m_store.AddTransaction(record);
    EXPECT_GT(nFirst, 0);
    EXPECT_GT(nSecond, nFirst);
    std::vector<TRANSACTION_RECORD> records;
    ASSERT_TRUE(m_store.ListTransactions(12345, 1, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nTID, nSecond);
    // A transaction for an unknown merchant is refused.
    record.nMID = 4;
    EXPECT_EQ(m_store.AddTransaction(record), 0);
    // Removing a merchant removes its transactions; ids are not reused afterwards.
    std::string strError;
    ASSERT_TRUE(m_store.RemoveMerchant(12345, strError));
    AddMerchant(12345, "12345");
    record.nMID = 12345;
    EXPECT_GT(m_store.AddTransaction(record), nSecond);
    ASSERT_TRUE(m_store.ListTransactions(12345, 10, records));
    EXPECT_EQ(records.size(), 1u);
}

} // namespace
