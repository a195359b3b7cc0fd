#pragma once
// The RateHost setting as a list: up to ten host names separated by commas, each optionally
// followed by ":port" (otherwise the RatePort setting applies). Platform-neutral.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t nMaxRateHosts = 10;

// Splits and checks a list. On success the entries come back as written (blanks around an entry
// dropped), in order; otherwise false and a one-line reason. An empty entry, more than ten
// entries, a port that is not a whole number from 1 to 65535, or a name with a character a host
// name cannot have (letters, digits, "-" and "." only, at most 253 of them) is refused.
bool ParseRateHosts(std::string_view text, std::vector<std::string>* pHosts, std::string* pError);

// One entry into the name to resolve and its own port (0 when it has no ":port"). False when the
// text after the last ":" is not a port from 1 to 65535.
bool SplitHostPort(std::string_view entry, std::string* pAddress, std::uint16_t* pnPort);
