#pragma once
// Merchant passwords are stored only as argon2id hashes, made here. Checking one against a
// hash is the password-check pool's job (verify_pool.h); both sit below the authenticator.
// The rule a new password must meet is here too, so that the account page and the merchant
// commands refuse the same passwords.

#include <cstddef>
#include <string>

namespace zentab {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 128;

// True for kMinPasswordLength to kMaxPasswordLength printable ASCII characters (blanks count).
bool AcceptablePassword(const std::string& strPassword);

// Needs sodium_init() to have run. False only when hashing fails (out of memory).
bool HashPassword(const std::string& strPassword, std::string& strHash);

} // namespace zentab
