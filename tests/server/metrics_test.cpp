// The histogram's buckets: "le" bounds are inclusive and cumulative, the sum is in seconds, and
// the rate answers are told apart by their first bytes.

#include "server/metrics/metrics.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zentab;

namespace {

// The value of one sample line of a text in the exposition format, or -1.
double Sample(const std::string& strText, const std::string& strSeries) {
    std::istringstream lines(strText);
    for (std::string strLine; std::getline(lines, strLine);) {
        if (strLine.rfind(strSeries + " ", 0) == 0)
            return std::stod(strLine.substr(strSeries.size() + 1));
    }
    return -1;
}

TEST(MetricsTest, HistogramBucketsAreInclusiveAndCumulative) {
    using std::chrono::microseconds;
    struct CASE {
        microseconds elapsed;
        const char* pszLe;    // the smallest bucket that counts it
        const char* pszBelow; // the bucket below, which does not ("" for the first)
    };
    const CASE cases[] = {
        {microseconds(0), "0.0005", ""},
        {microseconds(500), "0.0005", ""}, // on the bound: counted there
        {microseconds(501), "0.001", "0.0005"},
        {microseconds(10000), "0.01", "0.005"},
        {microseconds(10'000'000), "10", "5"},
        {microseconds(10'000'001), "+Inf", "10"},
    };
    for (const CASE& c : cases) {
        CHistogram histogram;
        histogram.Observe(c.elapsed);
        std::string strText;
        histogram.Write(strText, "t_seconds", "path=\"x\"");
        const std::string strAt =
            std::string("t_seconds_bucket{path=\"x\",le=\"") + c.pszLe + "\"}";
        EXPECT_EQ(Sample(strText, strAt), 1) << c.elapsed.count() << "\n" << strText;
        EXPECT_EQ(Sample(strText, "t_seconds_bucket{path=\"x\",le=\"+Inf\"}"), 1);
        if (*c.pszBelow != '\0') {
            const std::string strBelow =
                std::string("t_seconds_bucket{path=\"x\",le=\"") + c.pszBelow + "\"}";
            EXPECT_EQ(Sample(strText, strBelow), 0) << c.elapsed.count();
        }
        EXPECT_EQ(Sample(strText, "t_seconds_count{path=\"x\"}"), 1);
        EXPECT_DOUBLE_EQ(Sample(strText, "t_seconds_sum{path=\"x\"}"),
                         static_cast<double>(c.elapsed.count()) / 1e6);
    }
}

TEST(MetricsTest, RateAnswersAreCountedByResult) {
    CMetrics metrics;
    const std::chrono::milliseconds elapsed(3);
    metrics.CountRequest(REQUEST_PATH::rates, 200,
                         "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n", elapsed);
    metrics.CountRequest(REQUEST_PATH::rates, 200, "TID=17\r\n6.25,...", elapsed);
    metrics.CountRequest(REQUEST_PATH::rates, 200, "ERR2147746308\r\n", elapsed);
    metrics.CountRequest(REQUEST_PATH::rates, 200, "ERR2147746308\r\n", elapsed);
    // Not the server's own error text: one label, whatever it holds.
    metrics.CountRequest(REQUEST_PATH::rates, 200, "ERR\"}\n\r\n", elapsed);
    metrics.CountRequest(REQUEST_PATH::rates, 405, "405 Method Not Allowed\r\n", elapsed);
    metrics.CountRequest(REQUEST_PATH::account, 303, "", elapsed);
    std::string strText;
    metrics.Write(strText);
    struct SERIES {
        const char* pszName;
        double value;
    };
    const SERIES series[] = {
        {"quenmarkd_rate_answers_total{result=\"rate\"}", 1},
        {"quenmarkd_rate_answers_total{result=\"transaction\"}", 1},
        {"quenmarkd_rate_answers_total{result=\"ERR2147746308\"}", 2},
        {"quenmarkd_rate_answers_total{result=\"ERR\"}", 1},
        {"quenmarkd_http_requests_total{path=\"rates\",code=\"200\"}", 5},
        {"quenmarkd_http_requests_total{path=\"rates\",code=\"405\"}", 1},
        {"quenmarkd_http_requests_total{path=\"account\",code=\"303\"}", 1},
        {"quenmarkd_http_request_duration_seconds_count{path=\"rates\"}", 6},
        {"quenmarkd_http_request_duration_seconds_count{path=\"other\"}", 0},
    };
    for (const SERIES& s : series)
        EXPECT_EQ(Sample(strText, s.pszName), s.value) << s.pszName << "\n" << strText;
}

} // namespace
