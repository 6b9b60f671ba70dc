#pragma once
// The password test. A stored password line is either the scrambled form of the password
// (files made by hand or by older copies) or an argon2id string, which this system writes.
// Both keep one rule: the case of Latin letters is ignored, the case of Cyrillic letters kept.
// The argon2id string is of the password with its small Latin letters made capitals, which is
// the complement of its scrambled form.
#include <string>
#include <string_view>

#include "platform/net/site_key.h"

namespace zv::access {

// The password with its small Latin letters made capitals: what the scramble keeps of it.
std::string CanonicalPassword(std::string_view password);

bool IsPasswordHash(std::string_view stored_line);

// The argon2id string (interactive limits) to store for a password typed as given.
std::string HashPassword(std::string_view password);

// Whether a password, given in scrambled form, matches a stored line.
bool ScrambledMatches(std::string_view scrambled, std::string_view stored_line);

// Whether a typed password matches a stored line.
bool PasswordMatches(std::string_view typed, std::string_view stored_line);

// The site key of an entry password as typed (Windows-1251), under the password test's case rule,
// so that every spelling the log-in accepts gives the one key. Wipes the password. Slow on purpose
// (argon2id: a few tenths of a second and 64 MiB).
zv::net::site_key EntrySiteKey(std::string& typed);

}  // namespace zv::access
