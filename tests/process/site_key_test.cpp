// The site's key for scripts: zvenira-peer derives it from the entry password once (site-key),
// and many peers take it from a file only its owner may read (--key-file).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "access/Passwords.h"
#include "tests/process/PeerFixture.h"
#include "tests/process/PeerProcess.h"
#include "tests/support/Ports.h"
#include "tools/peer/KeyFile.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

// A folder named by process ID, so test processes running side by side do not meet. Within one
// process two live objects would share it, and the first to be destroyed would delete the other's
// files.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("zv-key-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
  std::string File(const std::string& name, const std::string& bytes, mode_t mode) {
    const auto path = dir / name;
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the mode changes. With 0400 set first, the file could not be opened for writing.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path.string();
  }
};

// What a script gets from `printf '%s\n' PASSWORD | zvenira-peer site-key`.
std::string SiteKeyOf(const std::string& utf8_password) {
  Scratch s;
  const auto input = s.File("in", utf8_password + "\n", 0600);
  FILE* out = ::popen((PeerBinary() + " site-key < " + input).c_str(), "r");
  char line[200] = {};
  // fgets keeps the line end, which is why the expected value in the test carries one too.
  const bool read = out && std::fgets(line, sizeof line, out);
  // pclose gives 0 only for a normal exit with code 0; a failed popen counts as -1 and fails the
  // same check.
  EXPECT_EQ(out ? ::pclose(out) : -1, 0);
  return read ? std::string(line) : std::string();
}

TEST(SiteKeyForScripts, SiteKeyPrintsTheKeyOfTheEntryPasswordUnderTheLogInsCaseRule) {
  // The literal is split because A, b and C are hex digits and would be read as part of the \xE4
  // escape.
  std::string entry =
      "\xE2\xF5\xEE\xE4"
      "AbC";  // "входAbC" in Windows-1251
  const auto expected = peer::KeyHex(access::EntrySiteKey(entry)) + "\n";
  EXPECT_EQ(SiteKeyOf("входAbC"), expected);
  // Latin letters match in either case, but the Cyrillic capital in the next check gives another
  // key.
  EXPECT_EQ(SiteKeyOf("входaBc"), expected);
  EXPECT_NE(SiteKeyOf("ВходAbC"), expected);
}

TEST(SiteKeyForScripts, AKeyFileIsTakenOnlyWhenPrivateAndWhole) {
  Scratch s;
  std::string password = "x";
  const auto key = access::EntrySiteKey(password);
  const auto hex = peer::KeyHex(key);
  // A key is 64 hex digits. The refused contents each break one rule: 63 digits, 64 characters
  // that are not hex, or 128 digits. The two refused modes come with contents that are otherwise
  // good, so the mode alone decides.
  struct {
    const char* what;
    std::string bytes;
    mode_t mode;
    bool taken;
  } cases[] = {
      {"the owner's alone", hex + "\n", 0600, true},
      {"without a line end", hex, 0400, true},
      {"readable by the group", hex + "\n", 0640, false},
      {"readable by everybody", hex + "\n", 0644, false},
      {"cut short", hex.substr(0, 63), 0600, false},
      {"not hex", std::string(64, 'z'), 0600, false},
      {"too long", hex + hex, 0600, false},
  };
  for (const auto& c : cases) {
    // The case's description is also the file name, so no case has to rewrite a file that an
    // earlier one left read-only.
    const auto path = s.File(c.what, c.bytes, c.mode);
    if (c.taken) {
      EXPECT_EQ(peer::ReadKeyFile(path), key) << c.what;
    } else {
      EXPECT_THROW(peer::ReadKeyFile(path), std::runtime_error) << c.what;
    }
  }
  EXPECT_THROW(peer::ReadKeyFile((s.dir / "missing").string()), std::runtime_error);
}

TEST(SiteKeyForScripts, AMissingEntryLineIsAClearError) {
  PeerProcess p({{"search", "--entry", "--loopback-only", "--port",
                  std::to_string(zv::testing::DiscoveryPort())}});
  // The input ends before any line was written, so the read of the entry password meets the end of
  // the file.
  p.CloseInput();
  EXPECT_EQ(p.Exit(), 1);
  EXPECT_NE(p.Transcript().find("--entry: the entry password line is missing"), std::string::npos)
      << p.Transcript();
}

class SitesOnOneLan : public PeerFixture {
 protected:
  // The password travels as the first line of standard input, so it has to be sent before any
  // command to the peer.
  PeerProcess& WithEntry(std::vector<std::string> args, const std::string& entry) {
    args.push_back("--entry");
    auto& p = Start(args);
    p.Send(entry);
    return p;
  }
};

TEST_F(SitesOnOneLan, CopiesOfOneEntryPasswordFindEachOtherAndTalkWhileAnotherSiteFindsNothing) {
  // Two copies set up apart: each derives the key from the password as its user typed it.
  auto& a = WithEntry({"create", "--room", "Комната", "--name", "Алиса"}, "Secret");
  const auto a_id = Opened(a);
  ASSERT_NE(a_id, 0);
  auto& b = WithEntry({"join", "--room", "Комната", "--name", "Борис"},
                      "SECRET");  // the log-in's case rule
  const auto b_id = Opened(b);
  ASSERT_NE(b_id, 0);
  // Greetings are awaited on both sides, which shows that records pass each way and not merely
  // that the room was found.
  EXPECT_TRUE(b.Next(
      [&](const Json& j) { return IsMessageText(kGreeting)(j) && j["from"].Int() == a_id; }));
  EXPECT_TRUE(a.Next(
      [&](const Json& j) { return IsMessageText(kGreeting)(j) && j["from"].Int() == b_id; }));

  auto& other_search = WithEntry({"search"}, "другой");
  EXPECT_EQ(other_search.Exit(), 0);
  // The room is open while this search runs, so the zero comes from the different key. Finding
  // nothing still exits with 0.
  EXPECT_EQ(other_search.Count([](const Json& j) { return j.Has("guid"); }), 0u)
      << other_search.Transcript();
  auto& open_search = Start({"search"});  // no entry password: the open site's key
  EXPECT_EQ(open_search.Exit(), 0);
  EXPECT_EQ(open_search.Count([](const Json& j) { return j.Has("guid"); }), 0u)
      << open_search.Transcript();

  // Even the exact instance GUID, taken from the creator's own output, must not let a peer with
  // another key in.
  const auto instance = a.All(IsEvent("open"))[0]["room"].Str();
  for (const auto& room : {std::string("Комната"), instance}) {
    auto& stranger = WithEntry({"join", "--room", room, "--name", "Вера"}, "другой");
    // The join has to give up by itself with code 1 within the longer wait, without ever reporting
    // an open room.
    EXPECT_EQ(stranger.Exit(20s), 1) << stranger.Transcript();
    EXPECT_EQ(stranger.Count(IsEvent("open")), 0u);
  }
}

}  // namespace
}  // namespace zv::testing
