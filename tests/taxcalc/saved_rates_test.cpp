// Saved rates: the store on a real file in the test's folder (what a later process reads back,
// the order of use, the cap, lines it cannot read), and the query object answering from it when
// no host answers, through the stand-in transport.

#include "support/civil_day.h"
#include "support/setting_table.h"
#include "support/settings.h"
#include "taxcalc/saved_rates.h"
#include "taxcalc/taxcalc.h"
#include "tests/common/temp_dir.h"
#include "tests/taxcalc/taxcalc_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zentab::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t nToday = 20'000; // 2024-10-04
constexpr std::int64_t nAnyDayFrom = -1'000'000;
constexpr std::int64_t nAnyDayTo = 1'000'000;

std::vector<std::string> FileLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class SavedRatesTest : public IsolatedTest {
protected:
    fs::path File() const { return root() / "saved" / "saved-rates.txt"; }
};

TEST_F(SavedRatesTest, AnswersLastUntilTheirDaysAndAcrossProcesses) {
    {
        CSavedRates store(File(), 10);
        EXPECT_EQ(store.Recall("ZIP 02134", nAnyDayFrom, nAnyDayTo), std::nullopt);
        ASSERT_TRUE(store.Remember("ZIP 02134", {nToday - 5, "6.25,Sales,MA,6.25,S,0,B,0,02134"}));
        ASSERT_TRUE(store.Remember("ZIP 02134", {nToday - 1, "7,Sales,MA,7,S,0,B,0,02134"}));
        ASSERT_TRUE(store.Remember("PLACE BOSTON|SUFFOLK|MA",
                                   {nToday, "6.25,Sales,MA,6.25,S,0,B,0,02134"}));
    }
    // Another store on the file, as the next process has it: the newest answer of each key.
    CSavedRates store(File(), 10);
    const auto zip = store.Recall("ZIP 02134", nAnyDayFrom, nAnyDayTo);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->nDay, nToday - 1);
    EXPECT_EQ(zip->strAnswer, "7,Sales,MA,7,S,0,B,0,02134");
    // Only from the first day to the last of the window.
    const struct {
        std::int64_t nFrom, nTo;
        bool bFound;
    } windows[] = {{nToday - 1, nToday - 1, true},
                   {nToday, nToday + 30, false},
                   {nToday - 30, nToday - 2, false}};
    for (const auto& w : windows) {
        EXPECT_EQ(store.Recall("ZIP 02134", w.nFrom, w.nTo).has_value(), w.bFound)
            << w.nFrom << ".." << w.nTo;
    }
    EXPECT_TRUE(store.Recall("PLACE BOSTON|SUFFOLK|MA", nToday, nToday));
    EXPECT_EQ(store.Recall("ZIP 10001", nAnyDayFrom, nAnyDayTo), std::nullopt);
}

TEST_F(SavedRatesTest, LeastRecentlyUsedGoesFirst) {
    CSavedRates store(File(), 3);
    for (const char* pszZIP : {"00001", "00002", "00003"}) {
        ASSERT_TRUE(store.Remember(SavedRatesKeyZIP(pszZIP),
                                   {nToday, std::string("1,Sales,A,1,B,0,C,0,") + pszZIP}));
    }
    // A use counts: 00001 is now the most recent, 00002 the least.
    ASSERT_TRUE(store.Recall(SavedRatesKeyZIP("00001"), nAnyDayFrom, nAnyDayTo));
    ASSERT_TRUE(store.Remember(SavedRatesKeyZIP("00004"), {nToday, "1,Sales,A,1,B,0,C,0,00004"}));
    // This store, and the next process's from the file.
    CSavedRates reader(File(), 3);
    for (CSavedRates* pStore : {&store, &reader}) {
        EXPECT_FALSE(pStore->Recall(SavedRatesKeyZIP("00002"), nAnyDayFrom, nAnyDayTo));
        EXPECT_TRUE(pStore->Recall(SavedRatesKeyZIP("00001"), nAnyDayFrom, nAnyDayTo));
        EXPECT_TRUE(pStore->Recall(SavedRatesKeyZIP("00003"), nAnyDayFrom, nAnyDayTo));
        EXPECT_TRUE(pStore->Recall(SavedRatesKeyZIP("00004"), nAnyDayFrom, nAnyDayTo));
    }
}

TEST_F(SavedRatesTest, TheFileIsRewrittenWithTheNewestEntriesWhenItGrows) {
    // A rewrite from 400 bytes on: every few answers.
    CSavedRates store(File(), 3, 400);
    for (int i = 0; i < 40; ++i) {
        const std::string zip = std::to_string(10000 + i);
        ASSERT_TRUE(store.Remember(SavedRatesKeyZIP(zip), {nToday, "1,Sales,A,1,B,0,C,0," + zip}));
        EXPECT_LE(fs::file_size(File()), 400u + 64u) << i;
    }
    const std::vector<std::string> lines = FileLines(File());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), FormatIsoDay(nToday) + "\tZIP 10039\t1,Sales,A,1,B,0,C,0,10039");
    CSavedRates reader(File(), 3);
    for (int i = 37; i < 40; ++i) {
        EXPECT_TRUE(reader.Recall(SavedRatesKeyZIP(std::to_string(10000 + i)), nToday, nToday))
            << i;
    }
    EXPECT_FALSE(reader.Recall(SavedRatesKeyZIP("10036"), nToday, nToday));
    EXPECT_FALSE(fs::exists(File().string() + ".new"));
}

TEST_F(SavedRatesTest, LinesItCannotReadAreSkippedAndTextsThatBreakALineAreNotKept) {
    fs::create_directories(File().parent_path());
    ASSERT_TRUE(WriteFile(File(), "2024-10-04\tZIP 00001\t1,Sales,A,1,B,0,C,0,00001\n"
                                  "garbage\n"
                                  "2024-13-01\tZIP 00002\t1,Sales,A,1,B,0,C,0,00002\n"
                                  "2024-10-04\t\t1,Sales\n"
                                  "2024-10-04\tZIP 00003\t\n"
                                  "2024-10-04\tZIP 00004\t1,Sales,A,1,B,0,C,0,000"));
    CSavedRates store(File(), 10);
    EXPECT_TRUE(store.Recall("ZIP 00001", nAnyDayFrom, nAnyDayTo));
    EXPECT_FALSE(store.Recall("ZIP 00002", nAnyDayFrom, nAnyDayTo));
    EXPECT_FALSE(store.Recall("ZIP 00003", nAnyDayFrom, nAnyDayTo));
    // The cut last line still reads as a line; the query object then refuses its answer.
    EXPECT_TRUE(store.Recall("ZIP 00004", nAnyDayFrom, nAnyDayTo));
    for (const auto& [key, answer] : {std::pair<std::string, std::string>{"ZIP\t1", "1,Sales"},
                                      {"ZIP 1", "1,Sales\n2"},
                                      {"ZIP 1", "1\r"},
                                      {"", "1,Sales"},
                                      {"ZIP 1", ""}}) {
        EXPECT_FALSE(store.Remember(key, {nToday, answer})) << key << " / " << answer;
    }
    // Keys of a place ignore case and blanks around the names; a "|" in a name gets no key.
    EXPECT_EQ(SavedRatesKeyPlace(" Boston", "suffolk ", "ma"), "PLACE BOSTON|SUFFOLK|MA");
    EXPECT_EQ(SavedRatesKeyPlace("a|b", "c", "d"), "");
    EXPECT_EQ(SavedRatesMessage(DaysFromCivil(2026, 12, 17)),
              "Quenmark could not be reached: these are the rates of December 17, 2026.");
    EXPECT_EQ(SavedRatesMessage(DaysFromCivil(2024, 2, 29)),
              "Quenmark could not be reached: these are the rates of February 29, 2024.");
}

// The query object through the stand-in transport: an answer is kept, and given back with its day
// when no host answers, for as long as OfflineDays allows.
class SavedRatesQueryTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        m_pfnToday = pfnSavedRatesToday;
        pfnSavedRatesToday = [] { return nFakeToday; };
        nFakeToday = nToday;
    }
    void TearDown() override {
        pfnSavedRatesToday = m_pfnToday;
        IsolatedTest::TearDown();
    }

    HRESULT Query(const std::u16string& zip, float* pfRate) {
        CTaxCalcImp calc;
        calc.SetMID(12345);
        calc.SetPassword(W(u"12345").c_str());
        calc.SetZIP(W(zip).c_str());
        const HRESULT hr = calc.GetTotalRate(pfRate);
        m_nSavedDay = calc.SavedDay;
        m_city = Text(calc.City);
        return hr;
    }

    static inline std::int64_t nFakeToday = 0;
    std::int64_t m_nSavedDay = 0;
    std::u16string m_city;
    SAVED_RATES_TODAY m_pfnToday = nullptr;
    FakeFetch fetch;
};

TEST_F(SavedRatesQueryTest, NoHostAnsweringGivesTheSavedAnswerWithinOfflineDays) {
    fetch.Answer("7.25,Sales,Massachusetts,6.25,Suffolk,0.5,Boston,1,02134\r\n");
    float fRate = 0;
    ASSERT_EQ(Query(u"02134", &fRate), 0);
    // The test's own folder (the settings folder, or the profile's local data on Windows).
    const fs::path saved = SavedRatesPath();
    EXPECT_TRUE(fs::exists(saved)) << saved;
    EXPECT_EQ(saved.filename(), "saved-rates.txt");
    EXPECT_EQ(saved.string().rfind(root().string(), 0), 0u) << saved;

    const struct {
        const char* pszName;
        std::int64_t nDaysLater;
        std::optional<DWORD> days; // OfflineDays; none: not stored
        HRESULT hr;
    } cases[] = {
        {"the same day", 0, std::nullopt, TC_S_SAVED},
        {"30 days later, the default", 30, std::nullopt, TC_S_SAVED},
        {"31 days later", 31, std::nullopt, TC_E_CONNECT},
        {"31 days with 31", 31, 31, TC_S_SAVED},
        {"turned off", 0, 0, TC_E_CONNECT},
        {"the clock went back a day", -1, std::nullopt, TC_E_CONNECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.days) {
            ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueOfflineDays, *c.days));
        }
        nFakeToday = nToday + c.nDaysLater;
        fetch.Answer(std::nullopt);
        fRate = 0;
        const HRESULT hr = Query(u"02134", &fRate);
        EXPECT_EQ(hr, c.hr);
        if (hr == TC_S_SAVED) {
            EXPECT_FLOAT_EQ(fRate, 7.25f);
            EXPECT_EQ(m_city, u"Boston");
            EXPECT_EQ(m_nSavedDay, nToday);
        } else {
            EXPECT_EQ(fRate, 0.0f);
        }
        SetSettingDWORD(szSectionZentab, "", szValueOfflineDays, 30);
    }
    // Another ZIP code has nothing saved.
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"10001", &fRate), TC_E_CONNECT);
}

TEST_F(SavedRatesQueryTest, OnlyAnUnreachableServiceFallsBackAndNeverARecordedPurchase) {
    fetch.Answer("7.25,Sales,Massachusetts,6.25,Suffolk,0.5,Boston,1,02134\r\n");
    float fRate = 0;
    ASSERT_EQ(Query(u"02134", &fRate), 0);
    // The service's own refusal stands.
    fetch.Answer("ERR2147746308");
    EXPECT_EQ(Query(u"02134", &fRate), TC_E_ZIP);
    // A purchase is recorded by the service or not at all.
    CTaxCalcImp calc;
    calc.SetMID(12345);
    calc.SetZIP(W(u"02134").c_str());
    calc.Amount = 10;
    std::int32_t nTID = 0;
    fetch.Answer(std::nullopt);
    EXPECT_EQ(calc.GetTransactionID(&nTID), TC_E_CONNECT);
    // An answer kept with OfflineDays 0 is none: nothing is saved then.
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueOfflineDays, 0));
    fetch.Answer("6,Sales,Massachusetts,6,Suffolk,0,Boston,0,02135\r\n");
    ASSERT_EQ(Query(u"02135", &fRate), 0);
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueOfflineDays, 30));
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"02135", &fRate), TC_E_CONNECT);
    // A saved line the parser refuses is no answer.
    ASSERT_TRUE(TheSavedRates().Remember(SavedRatesKeyZIP("02136"), {nToday, "7.25,Sales,MA"}));
    fetch.Answer(std::nullopt);
    EXPECT_EQ(Query(u"02136", &fRate), TC_E_CONNECT);
}

TEST_F(SavedRatesQueryTest, APlaceIsSavedByItsNames) {
    const auto place = [](const char16_t* pszCity) {
        CTaxCalcImp calc;
        calc.SetMID(12345);
        calc.SetCity(W(pszCity).c_str());
        calc.SetCounty(W(u"Cook").c_str());
        calc.SetState(W(u"IL").c_str());
        float fRate = 0;
        const HRESULT hr = calc.GetTotalRate(&fRate);
        return std::make_pair(hr, fRate);
    };
    fetch.Answer("10.25,Sales,IL,6.25,Cook,1.75,Chicago,2.25,60601,60602\r\n");
    ASSERT_EQ(place(u"Chicago").first, 0);
    fetch.Answer(std::nullopt);
    EXPECT_EQ(place(u"CHICAGO "), std::make_pair(TC_S_SAVED, 10.25f));
    fetch.Answer(std::nullopt);
    EXPECT_EQ(place(u"Evanston").first, TC_E_CONNECT);
}

} // namespace
} // namespace zentab::test
