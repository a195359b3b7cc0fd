#pragma once
// Test fixtures that keep a test away from the user's files: a scoped temporary folder, a scoped
// environment variable, a scoped current directory, and IsolatedTest, which combines them so that
// the debug log (log/ below the current directory) and the settings file ($XDG_CONFIG_HOME) land
// in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zentab::test {

// A fresh, empty folder below the system's temporary folder, removed with everything in it when
// the holder goes away.
class TempDir {
public:
    TempDir();
    // The same below another folder, for instance a memory file system for a test that writes
    // (and flushes to disk) a great many times.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // path() / name, as a path.
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

// Sets (or, with std::nullopt, removes) an environment variable; puts back the previous value, or
// the previous absence, on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Makes a folder the current directory; goes back to the previous one on destruction.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::filesystem::path& dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::filesystem::path m_previous;
};

// Reads or writes an environment variable portably (std::nullopt: not set / remove it).
std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Reads a whole file as bytes; std::nullopt when it cannot be opened.
std::optional<std::string> ReadFile(const std::filesystem::path& file);
// Writes bytes to a file, replacing it; returns false on failure.
bool WriteFile(const std::filesystem::path& file, const std::string& bytes);

// A test in a temporary folder of its own:
//   root()         the temporary folder, also the current directory during the test;
//   root()/log     created, so the debug log writes log/debug.txt here;
//   configHome()   root()/config, the value of XDG_CONFIG_HOME (not created: the settings store
//                  makes it), so settings land in configHome()/Brendale/settings.reg;
//   HOME           root()/home, so nothing falls back to the user's own folder.
// The debug log is closed and its run state (depth, busy mark) reset before and after each test,
// so a test that logs starts a fresh run and leaves no file open in the folder being removed.
class IsolatedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return m_dir->path(); }
    std::filesystem::path logDir() const { return root() / "log"; }
    std::filesystem::path configHome() const { return root() / "config"; }
    std::filesystem::path settingsFile() const {
        return configHome() / "Brendale" / "settings.reg";
    }

private:
    std::optional<TempDir> m_dir;
    std::optional<ScopedEnv> m_xdg;
    std::optional<ScopedEnv> m_home;
    std::optional<ScopedEnv> m_localAppData;
    std::optional<ScopedCurrentDir> m_cwd;
};

// Closes the debug log and puts its run state back to that of a fresh process.
void ResetDebugLog();

} // namespace zentab::test
