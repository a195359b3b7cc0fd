// Logins against a real SQLite database in a temporary folder: the slow hash is checked once on
// the verification threads, later queries use the remembered digest, and failures lock out the
// client that fails, not the merchant.

#include "server/accounts/auth.h"
#include "server/store/store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace zentab;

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
        m_auth.Start();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
    void AddMerchant(uint32_t nMID, const std::string& strPassword) {
        std::string strHash, strError;
        ASSERT_TRUE(HashPassword(strPassword, strHash));
        ASSERT_TRUE(m_store.AddMerchant(nMID, strHash, strError)) << strError;
    }

    // The result of a login, waiting for the verification thread when it needs one.
    static LOGIN_RESULT Login(CAuthenticator& auth, const std::string& strClient, uint32_t nMID,
                              const std::string& strPassword) {
        std::promise<LOGIN_RESULT> result;
        auth.Check(strClient, nMID, strPassword,
                   [&result](LOGIN_RESULT r) { result.set_value(r); });
        return result.get_future().get();
    }
    bool Check(uint32_t nMID, const std::string& strPassword, const std::string& strClient = "A") {
        return Login(m_auth, strClient, nMID, strPassword) == LOGIN_RESULT::accepted;
    }
    // The result of a rate query's Pwd.
    LOGIN_RESULT Query(uint32_t nMID, const std::string& strPwd,
                       const std::string& strClient = "A") {
        std::promise<LOGIN_RESULT> result;
        m_auth.CheckQuery(strClient, nMID, strPwd,
                          [&result](LOGIN_RESULT r) { result.set_value(r); });
        return result.get_future().get();
    }
    // A new calculator key of the merchant, as "merchant key add" makes it.
    std::string AddKey(uint32_t nMID, const std::string& strLabel = "till") {
        std::string strSecret = MakeKeySecret(), strHash, strError;
        EXPECT_TRUE(HashPassword(strSecret, strHash));
        int64_t nID = m_store.AddKey(nMID, strLabel, strHash, strError);
        EXPECT_GT(nID, 0) << strError;
        return FormatKey(nID, strSecret);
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
    EXPECT_FALSE(Check(12345, "1234"));
    EXPECT_TRUE(Check(12345, "12345"));
    // Now from the remembered digest.
    EXPECT_TRUE(Check(12345, "12345"));
    EXPECT_FALSE(Check(12345, "123456"));
    EXPECT_FALSE(Check(12345, ""));
    EXPECT_FALSE(Check(999, "999"));
    // A new password (from another process, say) replaces the remembered one at once.
    std::string strHash, strError;
    ASSERT_TRUE(HashPassword("fresh", strHash));
    ASSERT_TRUE(m_store.SetMerchantHash(12345, strHash, strError));
    EXPECT_FALSE(Check(12345, "12345"));
    EXPECT_TRUE(Check(12345, "fresh"));
    ASSERT_TRUE(m_store.RemoveMerchant(12345, strError));
    EXPECT_FALSE(Check(12345, "fresh"));
}

// Which Pwd answers a rate query and which opens the account page: a key only the former, the
// password both (until it is no key), anything else neither.
TEST_F(AuthTest, KeysAnswerRateQueriesButNeverTheAccountPage) {
    const std::string strKey = AddKey(12345);
    AddMerchant(777, "seven-77");
    const std::string strOther = AddKey(777);
    std::string strUpper = strKey;
    for (char& c : strUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string strWrongSecret = strKey;
    strWrongSecret.back() = strWrongSecret.back() == '2' ? '3' : '2';
    // The right secret under another id of the same merchant.
    std::string strOtherID =
        "k" + strOther.substr(1, strOther.find('-') - 1) + strKey.substr(strKey.find('-'));
    struct CASE {
        const char* pszWhat;
        std::string strPwd;
        LOGIN_RESULT nQuery;
        bool bPage;
    };
    const CASE cases[] = {
        {"the key", strKey, LOGIN_RESULT::accepted, false},
        {"the key typed in capitals", strUpper, LOGIN_RESULT::accepted, false},
        {"the password", "12345", LOGIN_RESULT::accepted, true},
        {"a wrong secret", strWrongSecret, LOGIN_RESULT::refused, false},
        {"another merchant's key", strOther, LOGIN_RESULT::refused, false},
        {"the secret under another merchant's key id", strOtherID, LOGIN_RESULT::refused, false},
        {"the secret alone", strKey.substr(strKey.find('-') + 1), LOGIN_RESULT::refused, false},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(Query(12345, c.strPwd), c.nQuery) << c.pszWhat;
        EXPECT_EQ(Check(12345, c.strPwd), c.bPage) << c.pszWhat;
    }
    EXPECT_EQ(Query(777, strOther), LOGIN_RESULT::accepted);
}

// A key checked once answers from memory: no slow check per query, until it is checked again
// after a while, which records its use. A revoked key is refused at once; a changed password
// leaves keys working.
TEST_F(AuthTest, KeysAreRememberedRecheckedHourlyAndRevokedAtOnce) {
    const std::string strKey = AddKey(12345);
    ASSERT_EQ(Query(12345, strKey), LOGIN_RESULT::accepted);
    const uint64_t nChecks = m_auth.ChecksRun();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Query(12345, strKey), LOGIN_RESULT::accepted);
    EXPECT_EQ(m_auth.ChecksRun(), nChecks) << "a remembered key costs no slow check";
    // The use is recorded after the answer, on the check's thread: wait for it.
    std::vector<MERCHANT_KEY> keys;
    std::string strError;
    auto lastUsedAbove = [&](int64_t nAbove) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            if (m_store.ListKeys(12345, keys, strError) && keys.size() == 1 &&
                keys[0].nLastUsed > nAbove)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < tEnd);
        return false;
    };
    ASSERT_TRUE(lastUsedAbove(0)) << "the first check records the use";
    ASSERT_TRUE(m_store.MarkKeyUsed(keys[0].nID, 1));
    m_now += CAuthenticator::kKeyRecheck + std::chrono::seconds(1);
    ASSERT_EQ(Query(12345, strKey), LOGIN_RESULT::accepted);
    EXPECT_EQ(m_auth.ChecksRun(), nChecks + 1) << "checked again after an hour";
    EXPECT_TRUE(lastUsedAbove(1)) << "and its use recorded again";

    std::string strHash;
    ASSERT_TRUE(HashPassword("changed-Pw1", strHash));
    ASSERT_TRUE(m_store.SetMerchantHash(12345, strHash, strError)) << strError;
    EXPECT_EQ(Query(12345, strKey), LOGIN_RESULT::accepted) << "a new password keeps the keys";
    EXPECT_EQ(Query(12345, "12345"), LOGIN_RESULT::refused);

    ASSERT_TRUE(m_store.RemoveKey(12345, keys[0].nID, strError)) << strError;
    EXPECT_EQ(Query(12345, strKey), LOGIN_RESULT::refused) << "revoked";
    EXPECT_FALSE(m_store.RemoveKey(12345, keys[0].nID, strError)) << "gone already";
}

// Without the password as a key, the right password gets its own answer (for the log) and the
// wrong one a refusal; keys and the page are unchanged.
TEST_F(AuthTest, WithoutPasswordAsKeyOnlyKeysAnswerQueries) {
    const std::string strKey = AddKey(12345);
    m_auth.SetPasswordAsKey(false);
    for (int i = 0; i < 2; ++i) { // checked, then remembered
        EXPECT_EQ(Query(12345, "12345"), LOGIN_RESULT::password_not_key) << i;
        EXPECT_EQ(Query(12345, "wrong-one"), LOGIN_RESULT::refused) << i;
        EXPECT_EQ(Query(12345, strKey), LOGIN_RESULT::accepted) << i;
        EXPECT_TRUE(Check(12345, "12345")) << i;
    }
}

// Guessing keys counts as guessing passwords: the pair of client and ID is locked out, for the
// right key as well, and other clients are not.
TEST_F(AuthTest, WrongKeysCountTowardsTheLockOut) {
    const std::string strKey = AddKey(12345);
    m_auth.SetThrottle({3, 10, 25}, {100, 10, 25}, {1000, 10, 25});
    std::string strGuess = strKey;
    strGuess.back() = strGuess.back() == '2' ? '3' : '2';
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Query(12345, strGuess), LOGIN_RESULT::refused) << i;
    EXPECT_EQ(Query(12345, strKey), LOGIN_RESULT::refused) << "locked out";
    EXPECT_EQ(Query(12345, strKey, "B"), LOGIN_RESULT::accepted) << "another client";
    m_now += std::chrono::seconds(11);
    EXPECT_EQ(Query(12345, strKey), LOGIN_RESULT::accepted) << "after the pause";
}

// A key's form: what "merchant key add" prints parses back, and a password can never take it
// (a query with that form is checked as a key).
TEST(KeyFormTest, KeysParseBackAndNoPasswordLooksLikeOne) {
    ASSERT_GE(sodium_init(), 0);
    std::string strSecret = MakeKeySecret();
    int64_t nID = 0;
    std::string strParsed;
    ASSERT_TRUE(ParseKey(FormatKey(42, strSecret), nID, strParsed));
    EXPECT_EQ(nID, 42);
    EXPECT_EQ(strParsed, strSecret);
    EXPECT_NE(MakeKeySecret(), strSecret);
    struct CASE {
        const char* pszText;
        bool bKey;
    };
    const CASE cases[] = {
        {"k1-abcdef-ghjkmn-pqrstu-vwxyz2", true},
        {"K1-ABCDEF-GHJKMN-PQRSTU-VWXYZ2", true},
        {"k0-abcdef-ghjkmn-pqrstu-vwxyz2", false},  // no id 0
        {"k01-abcdef-ghjkmn-pqrstu-vwxyz2", false}, // no leading zero
        {"k-abcdef-ghjkmn-pqrstu-vwxyz2", false},
        {"k1-abcdef-ghjkmn-pqrstu-vwxyz", false},   // one short
        {"k1-abcdef-ghjkmn-pqrstu-vwxyz22", false}, // one long
        {"k1-abcdef-ghjkmn-pqrstu-vwxyz1", false},  // 1 is not in the alphabet
        {"k1-abcdefghjkmnpqrstuvwxyz2---", false},
        {"k1234567890123456789-abcdef-ghjkmn-pqrstu-vwxyz2", false}, // id too long
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(ParseKey(c.pszText, nID, strParsed), c.bKey) << c.pszText;
        EXPECT_EQ(AcceptablePassword(c.pszText), !c.bKey) << c.pszText;
    }
}

TEST_F(AuthTest, RepeatedFailuresLockTheIdOutWithGrowingPauses) {
    m_auth.SetThrottle({3, 10, 25}, {100, 10, 25}, {1000, 10, 25});
    ASSERT_TRUE(Check(12345, "12345"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Check(12345, "wrong"));
    EXPECT_TRUE(Check(12345, "12345")) << "three failures are free, and success resets";
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Check(12345, "wrong"));
    // Locked for 10 s: even the right password is refused.
    EXPECT_FALSE(Check(12345, "12345"));
    m_now += std::chrono::seconds(9);
    EXPECT_FALSE(Check(12345, "12345"));
    m_now += std::chrono::seconds(2);
    // A failure after the pause doubles it: 20 s, then the cap of 25 s.
    EXPECT_FALSE(Check(12345, "wrong"));
    m_now += std::chrono::seconds(19);
    EXPECT_FALSE(Check(12345, "12345"));
    m_now += std::chrono::seconds(2);
    EXPECT_FALSE(Check(12345, "wrong"));
    m_now += std::chrono::seconds(24);
    EXPECT_FALSE(Check(12345, "12345"));
    m_now += std::chrono::seconds(2);
    EXPECT_TRUE(Check(12345, "12345"));
    // Other merchants are not affected by one merchant's lock from the same client.
    AddMerchant(2, "2");
    for (int i = 0; i < 5; ++i)
        Check(12345, "wrong");
    EXPECT_TRUE(Check(2, "2"));
}

TEST_F(AuthTest, FailuresLockOutTheClientThatFailsNotTheMerchant) {
    // Per address and ID: 2 free; per address: 5 free; per ID from everywhere: 8 free.
    m_auth.SetThrottle({2, 60, 60}, {5, 60, 60}, {8, 60, 60});
    AddMerchant(2, "2");
    // B guesses 12345's password three times: B is locked out of 12345, even with the right
    // password, and A, the merchant, is not.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Check(12345, "guess" + std::to_string(i), "B"));
    struct CASE {
        const char* pszClient;
        uint32_t nMID;
        const char* pszPassword;
        LOGIN_RESULT expected;
    };
    const CASE afterPair[] = {
        {"B", 12345, "12345", LOGIN_RESULT::refused},
        {"A", 12345, "12345", LOGIN_RESULT::accepted},
        {"B", 2, "2", LOGIN_RESULT::accepted},
    };
    for (const CASE& c : afterPair)
        EXPECT_EQ(Login(m_auth, c.pszClient, c.nMID, c.pszPassword), c.expected)
            << c.pszClient << " " << c.nMID;
    // Unknown IDs count like known ones: three more failures lock B out of everything.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Check(900 + i, "x", "B"));
    const CASE afterClient[] = {
        {"B", 2, "2", LOGIN_RESULT::refused},
        {"B", 12345, "12345", LOGIN_RESULT::refused},
        {"A", 12345, "12345", LOGIN_RESULT::accepted},
        {"A", 2, "2", LOGIN_RESULT::accepted},
    };
    for (const CASE& c : afterClient)
        EXPECT_EQ(Login(m_auth, c.pszClient, c.nMID, c.pszPassword), c.expected)
            << c.pszClient << " " << c.nMID;
    // Refusals while locked out cost no slow check.
    uint64_t nChecks = m_auth.ChecksRun();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Check(901, "x", "B"));
    EXPECT_EQ(m_auth.ChecksRun(), nChecks);
    // Many addresses, two guesses each, trip the brake on ID 2 (and only on ID 2), for all.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Check(2, "a", "C" + std::to_string(i)));
        EXPECT_FALSE(Check(2, "b", "C" + std::to_string(i)));
    }
    EXPECT_EQ(Login(m_auth, "A", 2, "2"), LOGIN_RESULT::refused);
    EXPECT_EQ(Login(m_auth, "A", 12345, "12345"), LOGIN_RESULT::accepted);
    // All lock-outs end.
    m_now += std::chrono::seconds(61);
    EXPECT_EQ(Login(m_auth, "B", 2, "2"), LOGIN_RESULT::accepted);
    EXPECT_EQ(Login(m_auth, "A", 2, "2"), LOGIN_RESULT::accepted);
}

TEST_F(AuthTest, AWrongTryCostsOneSlowCheckForKnownAndUnknownIdsAlike) {
    struct CASE {
        uint32_t nMID;
        const char* pszPassword;
        bool bAccepted;
        uint64_t nChecks; // slow checks the try costs
    };
    const CASE cases[] = {
        {12345, "wrong", false, 1}, // known ID, password not yet verified
        {777, "wrong", false, 1},   // unknown ID: checked against a stand-in hash
        {12345, "12345", true, 1},  // first right try
        {12345, "12345", true, 0},  // remembered
        {12345, "wrong", false, 1}, // known ID with a remembered password
        // No password is refused at once for every ID alike, which tells nothing about the ID,
        // also for a merchant whose stored hash is that of the empty password.
        {778, "", false, 0},
        {12345, "", false, 0},
        {779, "", false, 0},
    };
    AddMerchant(779, "");
    for (const CASE& c : cases) {
        uint64_t nBefore = m_auth.ChecksRun();
        EXPECT_EQ(Check(c.nMID, c.pszPassword, "T"), c.bAccepted) << c.nMID << " " << c.pszPassword;
        EXPECT_EQ(m_auth.ChecksRun() - nBefore, c.nChecks) << c.nMID << " " << c.pszPassword;
    }
}

TEST_F(AuthTest, RequestsWaitingForTheSameCheckShareItsResult) {
    // The threads start only once every request is queued, so that all arrive while the first
    // check is pending.
    CAuthenticator auth(m_store);
    std::vector<std::promise<LOGIN_RESULT>> results(12);
    auto submit = [&](size_t i, const char* pszClient, uint32_t nMID, const std::string& strPwd) {
        auth.Check(pszClient, nMID, strPwd,
                   [&results, i](LOGIN_RESULT r) { results[i].set_value(r); });
    };
    // Six requests of the merchant from three addresses, one wrong guess, four guesses of one
    // address, whose fifth pending check is turned away at once.
    for (size_t i = 0; i < 6; ++i)
        submit(i, i % 3 == 0 ? "A" : i % 3 == 1 ? "A2" : "A3", 12345, "12345");
    submit(6, "B", 12345, "guess");
    for (size_t i = 7; i < 12; ++i)
        submit(i, "C", 1, "g" + std::to_string(i));
    EXPECT_EQ(results[11].get_future().get(), LOGIN_RESULT::busy);
    auth.Start();
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(results[i].get_future().get(),
                  i < 6 ? LOGIN_RESULT::accepted : LOGIN_RESULT::refused)
            << i;
    }
    auth.Stop();
    EXPECT_EQ(auth.ChecksRun(), 6u) << "one check for the six requests of the merchant";
}

TEST_F(AuthTest, DatabaseFilesAndANewFolderAreForTheOwnerOnly) {
    CStore store;
    std::string strError;
    std::string strDB = m_strDir + "/new/q.db";
    ASSERT_TRUE(store.Open(strDB, strError)) << strError;
    std::string strHash;
    ASSERT_TRUE(HashPassword("p", strHash));
    ASSERT_TRUE(store.AddMerchant(5, strHash, strError)) << strError;
    ASSERT_TRUE(store.GetMerchantHash(5).has_value());
    struct CASE {
        std::string strPath;
        mode_t nMode;
    };
    const CASE cases[] = {
        {m_strDir + "/new", 0700},
        {strDB, 0600},
        {strDB + "-wal", 0600},
        {strDB + "-shm", 0600},
    };
    for (const CASE& c : cases) {
        struct stat st {};
        ASSERT_EQ(stat(c.strPath.c_str(), &st), 0) << c.strPath;
        EXPECT_EQ(st.st_mode & 0777, c.nMode) << c.strPath;
    }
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
