#pragma once
// The four password files of the working folder and the scramble of every string in them.
//
// A file is Windows-1251 bytes in lines; a line ends at LF or CR LF, and every line written
// ends with CR LF. A 0x1A byte where a line would begin ends the data (the old end-of-text mark).
// Each string is stored scrambled by ExtrStr; the scramble turns the small Cyrillic letters
// "х", "т" and "е" into LF, CR and 0x1A, which a line cannot hold, so those three bytes are
// written as 0x8A, 0x8D and 0x9A. The scramble never produces 0x85..0x9E (their complements are
// small Latin letters, which it makes capitals first), so the substitutes are unambiguous and a
// line without the three bytes is written exactly as before.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::access {

inline const std::filesystem::path kNickFile = "./Pas.pwf";
inline const std::filesystem::path kEntryFile = "./PasE.pwf";
inline const std::filesystem::path kRegFile = "./PasRN.pwf";
inline const std::filesystem::path kAdminFile = "./PasAdm.pwf";

// A write to a password file that failed after the file was opened.
class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The scramble: small Latin letters made capitals, then every byte complemented.
std::string ExtrStr(std::string_view s);

// A line as it lies in the file and the string it stands for.
std::string EncodeLine(std::string_view s);
std::string DecodeLine(std::string_view line);

// The lines of a file's contents, decoded. A missing last line end is allowed.
std::vector<std::string> SplitLines(std::string_view contents);
// Line n (from 0) of the contents, decoded; empty when the contents have fewer lines.
std::string LineOf(std::string_view contents, std::size_t n);

// The whole file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

struct TNickFile {
  std::vector<std::string> Nicks;      // unscrambled, as the list shows them
  std::vector<std::string> Passwords;  // as stored; entry i belongs to nick i
};
// Pairs of lines: scrambled nick, stored password. An odd last nick gets an empty password.
TNickFile ParseNickFile(std::string_view contents);
std::optional<TNickFile> ReadNickFile(const std::filesystem::path& path = kNickFile);

// The first line as stored; nullopt when the file cannot be opened.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path);

// Appends lines (already in stored form, not yet encoded) after the file's last byte, each
// ending CR LF; a last line without a line end gets one first, so that the new lines do not
// run into it. The file must exist: returns false, writing nothing, when it cannot be opened.
// The lines reach the disk all together or not at all: when writing fails, the file is cut back
// to its old length and file_error is thrown.
bool AppendLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Registers a nick: its scrambled form and the stored form of its password (see Passwords.h).
bool AppendNick(std::string_view nick, std::string_view stored_password,
                const std::filesystem::path& path = kNickFile);

}  // namespace zv::access
