// One debug-log line (formatted, written and flushed) and one settings read and write, with a
// settings file of a realistic size (the customer ID, the hosts of a full pool). The write is
// timed on the folder given by SUPPORT_BENCH_DIR (default: the system's temporary folder), since
// each write is flushed to that disk.
//
// The benchmark runs in a temporary folder of its own: XDG_CONFIG_HOME (the settings) and the
// current directory (log/) point into it, and it is removed at the end.

#include "support/debug.h"
#include "support/settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void BM_DebugLine(benchmark::State& state) {
    for (auto _ : state) {
        theDebug.Printf("Err: %s - %s/%d", "rates.example", "recv", 104);
    }
}
BENCHMARK(BM_DebugLine);

void BM_GetSettingDWORD(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetSettingDWORD(szSectionTTS, "host7.example", szValueAvgeMS, 0));
    }
}
BENCHMARK(BM_GetSettingDWORD);

void BM_SetSettingDWORD(benchmark::State& state) {
    DWORD dw = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SetSettingDWORD(szSectionTTS, "host7.example", szValueAvgeMS, ++dw));
    }
}
BENCHMARK(BM_SetSettingDWORD);

// A response time is written behind its caller; this waits for each write to reach the file.
void BM_SetSettingDWORDAndFlush(benchmark::State& state) {
    DWORD dw = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SetSettingDWORD(szSectionTTS, "host7.example", szValueAvgeMS, ++dw));
        FlushSettings();
    }
}
BENCHMARK(BM_SetSettingDWORDAndFlush);

// A value a person sets: written in place and flushed to disk.
void BM_SetSettingDWORDDurable(benchmark::State& state) {
    DWORD dw = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SetSettingDWORD(szSectionZentab, "", szValueMID, ++dw));
    }
}
BENCHMARK(BM_SetSettingDWORDDurable);

} // namespace

int main(int argc, char** argv) {
    const char* pszBase = std::getenv("SUPPORT_BENCH_DIR");
    const fs::path base = pszBase != nullptr ? fs::path(pszBase) : fs::temp_directory_path();
    const fs::path dir = base / ("zentab-support-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "log");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fs::current_path(dir);

    SetSettingDWORD(szSectionZentab, "", szValueMID, 12345);
    for (int i = 0; i < 10; ++i) {
        const std::string host = "host" + std::to_string(i) + ".example";
        SetSettingDWORD(szSectionTTS, host.c_str(), szValueAvgeMS, 100 + i);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    FlushSettings();
    theDebug.Close();
    fs::current_path(base);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
