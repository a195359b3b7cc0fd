#pragma once
// UTF-8, decoded and encoded by one set of rules for every part of the system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Decodes the sequence that begins at text[*pi] and moves *pi past it. A byte that does not begin
// a well-formed sequence (a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, a value above U+10FFFF) gives nullopt and is passed over alone, so that the bytes
// after it are read afresh. *pi must be below text.size().
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t* pi);

// Appends a code point up to U+10FFFF in its shortest form.
void AppendUtf8(std::string& out, char32_t cp);
