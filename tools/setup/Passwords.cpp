// zvenira-setup passwords DIR [--force]: the four password files of a working folder.
// zvenira-setup nick DIR NICK: registers a nick in DIR/Pas.pwf.
// Passwords are never taken from the command line (it shows in the process list): they are
// asked for without echo on a terminal, or read one a line from standard input otherwise.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <sodium.h>

#include "access/PasswordFiles.h"
#include "access/Passwords.h"
#include "access/SiteFolder.h"
#include "platform/text/cp1251.h"
#include "tools/setup/Command.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::access;

// Returns nullopt only when nothing could be read. An empty line comes back as an empty string,
// and a last line without a newline still counts.
std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  // Input piped from a file with CRLF line ends would otherwise leave a carriage return as part of
  // the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Expects standard input to be a terminal; AskPassword checks that first. The prompt goes to
// stderr, which keeps it out of redirected output.
std::optional<std::string> AskHidden(const std::string& prompt) {
  std::fprintf(stderr, "%s", prompt.c_str());
  termios old{};
  ::tcgetattr(STDIN_FILENO, &old);
  // The untouched copy in old is what puts the terminal back after reading, also when ReadLine
  // meets end of input.
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  auto line = ReadLine();
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // With echo off the user's Enter does not show, so the line break is printed here.
  std::fprintf(stderr, "\n");
  return line;
}

// One password in Windows-1251; on a terminal it is asked twice so a typing slip shows.
std::optional<std::string> AskPassword(const std::string& what) {
  if (!::isatty(STDIN_FILENO)) {
    auto line = ReadLine();
    if (!line)
      std::fprintf(stderr, "zvenira-setup: standard input ended before the %s\n", what.c_str());
    return line ? std::optional(zv::text::utf8_to_cp1251(*line)) : std::nullopt;
  }
  for (;;) {
    auto first = AskHidden("The " + what + ": ");
    if (!first) return std::nullopt;
    auto again = AskHidden("The " + what + " again: ");
    if (!again) return std::nullopt;
    // The comparison must come before the wipe, which overwrites one of its two operands.
    bool same = *first == *again;
    sodium_memzero(again->data(), again->size());
    if (same) return zv::text::utf8_to_cp1251(*first);
    std::fprintf(stderr, "The two differ; once more.\n");
  }
}

int MakePasswords(const std::vector<std::string>& args) {
  // The flag counts only in second place: "--force DIR" gives args[1] == "DIR", so force stays
  // false and the usage text follows.
  bool force = args.size() == 2 && args[1] == "--force";
  if (args.size() != 1 && !force) {
    std::fprintf(stderr, "usage: zvenira-setup passwords DIR [--force]\n");
    return 2;
  }
  const fs::path dir = args[0];
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "zvenira-setup: %s is not a folder\n", dir.c_str());
    return 1;
  }
  // Checked before any question is asked, so nobody types three passwords in vain. One existing
  // file is enough to stop.
  if (!force)
    for (const auto& f : PasswordFiles(dir))
      if (fs::exists(f)) {
        std::fprintf(stderr, "zvenira-setup: %s exists; --force replaces it\n", f.c_str());
        return 1;
      }
  // The order of these three questions is also the order of the lines expected on standard input:
  // entry, registration, administration.
  auto entry = AskPassword("entry password");
  if (!entry) return 1;
  auto reg = AskPassword("registration password");
  if (!reg) return 1;
  auto admin = AskPassword("administration password");
  if (!admin) return 1;
  const auto failed = WritePasswordFiles(dir, *entry, *reg, *admin);
  // Wiped before the result is looked at, so success and failure both pass through here. The
  // pointers reach the strings inside the optionals, not copies.
  for (auto* s : {&*entry, &*reg, &*admin}) sodium_memzero(s->data(), s->size());
  if (failed) {
    std::perror(("zvenira-setup: " + failed->string()).c_str());
    return 1;
  }
  return 0;
}

int RegisterNick(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: zvenira-setup nick DIR NICK\n");
    return 2;
  }
  // Only the file name of kNickFile is used; the folder comes from the argument.
  const fs::path file = fs::path(args[0]) / kNickFile.filename();
  if (!fs::exists(file)) {
    std::fprintf(stderr, "zvenira-setup: %s does not exist; make it with passwords first\n",
                 file.c_str());
    return 1;
  }
  auto password = AskPassword("password of the nick");
  if (!password) return 1;
  std::string stored = HashPassword(*password);
  sodium_memzero(password->data(), password->size());
  // Failure arrives in two ways: a false result, reported through errno by perror, or a file_error
  // that carries its own text.
  try {
    if (!AppendNick(zv::text::utf8_to_cp1251(args[1]), stored, file)) {
      std::perror(("zvenira-setup: " + file.string()).c_str());
      return 1;
    }
  } catch (const file_error& e) {
    std::fprintf(stderr, "zvenira-setup: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

// The macro pastes the function's name into a variable name, so it must be a plain identifier.
ZV_SETUP_COMMAND("passwords", "passwords DIR [--force]   (passwords asked, or read from stdin)",
                 MakePasswords);
ZV_SETUP_COMMAND("nick", "nick DIR NICK   (its password asked, or read from stdin)", RegisterNick);
