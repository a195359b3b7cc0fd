#pragma once
// Merchant passwords are stored only as argon2id hashes, made here. Checking one against a
// hash is the password-check pool's job (verify_pool.h); both sit below the authenticator.
// The rule a new password must meet is here too, so that the account page and the merchant
// commands refuse the same passwords; and the form of a calculator key, whose secret is hashed
// and checked as a password is.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentab {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 128;

// True for kMinPasswordLength to kMaxPasswordLength printable ASCII characters (blanks count)
// that do not have the form of a calculator key.
bool AcceptablePassword(const std::string& strPassword);

// A calculator key: "k", the key's id in decimal, "-" and the secret, four groups of six
// characters of kKeyAlphabet joined by "-" (about 119 random bits). Only letters, digits and
// "-": the calculator sends them as they are, and they are typed without a second look.
constexpr char kKeyAlphabet[] = "23456789abcdefghjkmnpqrstuvwxyz";
// A new random secret, from the system's random source. Needs sodium_init() to have run.
std::string MakeKeySecret();
std::string FormatKey(int64_t nID, const std::string& strSecret);
// Splits a key into its id and its secret, letters taken in either case; false for a text that
// is not a key's form.
bool ParseKey(const std::string& strText, int64_t& nID, std::string& strSecret);

// Needs sodium_init() to have run. False only when hashing fails (out of memory).
bool HashPassword(const std::string& strPassword, std::string& strHash);

} // namespace zentab
