#pragma once
// A site folder: the working folder the program runs in, with its four password files and its
// Pictures folder. What zvenira-setup and the launcher both write and check.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::access {

// The nick file, then the entry, registration and administration password files, in `folder`.
std::array<std::filesystem::path, 4> PasswordFiles(const std::filesystem::path& folder);

// Writes the four password files: an empty nick file, and the entry, registration and
// administration passwords (Windows-1251, as typed) in the form the program reads. Existing
// files are replaced; each new file is readable by its owner only. Returns the file that could
// not be written (errno tells why), or nothing when all four were written.
std::optional<std::filesystem::path> WritePasswordFiles(const std::filesystem::path& folder,
                                                        std::string_view entry,
                                                        std::string_view registration,
                                                        std::string_view administration);

// What the program needs from a folder and does not find there, relative to the folder
// (password files first, then pictures): empty when the program can start in it.
std::vector<std::string> MissingFromSiteFolder(const std::filesystem::path& folder,
                                               const std::vector<std::string>& picture_files);

}  // namespace zv::access
