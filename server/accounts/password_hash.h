#pragma once
// Merchant passwords are stored only as argon2id hashes, made here. Checking one against a
// hash is the password-check pool's job (verify_pool.h); both sit below the authenticator.

#include <string>

// Needs sodium_init() to have run. False only when hashing fails (out of memory).
bool HashPassword(const std::string& strPassword, std::string& strHash);
