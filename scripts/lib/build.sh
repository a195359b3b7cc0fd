# Shared by scripts/test.sh and scripts/check.sh (sourced, not run).

jobs=$(nproc 2>/dev/null || echo 2)

# The format check over every tracked source file (one clang-format version on every machine).
check_format() {
  echo "== format check"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
}

# Configures, builds and tests one CMake preset.
run_preset() { # PRESET
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs" --no-tests=error
}
