#include "tests/common/temp_dir.h"

#include "support/debug.h"
#include "support/settings.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace zentab::test {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "zentab-test-" << std::hex << gen();
        fs::path candidate = base / name.str();
        std::error_code ec;
        // create_directory is false when the name already exists: another test's folder.
        if (fs::create_directory(candidate, ec) && !ec) {
            m_path = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder below " + base.string());
}

TempDir::~TempDir() {
    // Response times the store still writes behind a test must not land in a folder being removed.
    FlushSettings();
    std::error_code ec;
    // Read-only files or folders left by a test must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)), m_previous(GetEnv(m_name)) {
    SetEnv(m_name, value);
}

ScopedEnv::~ScopedEnv() {
    SetEnv(m_name, m_previous);
}

ScopedCurrentDir::ScopedCurrentDir(const fs::path& dir) : m_previous(fs::current_path()) {
    fs::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(m_previous, ec);
}

std::optional<std::string> ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

bool WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

void ResetDebugLog() {
    theDebug.Close();
    nDebugDepth = 0;
    bDebugBusy = false;
}

void IsolatedTest::SetUp() {
    ResetDebugLog();
    m_dir.emplace();
    fs::create_directories(root() / "log");
    fs::create_directories(root() / "home");
    m_xdg.emplace("XDG_CONFIG_HOME", configHome().string());
    m_home.emplace("HOME", (root() / "home").string());
    // Where Windows keeps the saved rates: a test's answers stay in its folder.
    m_localAppData.emplace("LOCALAPPDATA", (root() / "local").string());
    m_cwd.emplace(root());
}

void IsolatedTest::TearDown() {
    // Close the log before its folder goes away (Windows cannot remove an open file).
    ResetDebugLog();
    m_cwd.reset();
    m_localAppData.reset();
    m_home.reset();
    m_xdg.reset();
    m_dir.reset();
}

} // namespace zentab::test
