#include "access/PasswordFiles.h"

#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/FileSizeLimit.h"

namespace zv::access {
namespace {

namespace fs = std::filesystem;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ExtrStr, TableHoldsByteForByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a", Bytes({0xBE})},
      {"A", Bytes({0xBE})},
      {" ", Bytes({0xDF})},
      {"0", Bytes({0xCF})},
      {"9", Bytes({0xC6})},
      {"abc", Bytes({0xBE, 0xBD, 0xBC})},
      {"ABC", Bytes({0xBE, 0xBD, 0xBC})},
      {Bytes({0xC0, 0xDF}), Bytes({0x3F, 0x20})},  // А, Я
      {Bytes({0xE0, 0xFF}), Bytes({0x1F, 0x00})},  // а, я
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtrStr(c.in), c.out) << c.in;
}

TEST(ExtrStr, TwiceGivesCapitalLatinAndKeepsCyrillicCase) {
  EXPECT_EQ(ExtrStr(ExtrStr("Nick a1")), "NICK A1");
  EXPECT_EQ(ExtrStr(ExtrStr("\xC0\xE0")), "\xC0\xE0");
  // 0x85..0x9E complement to small Latin letters and come back 0x20 higher.
  EXPECT_EQ(ExtrStr(ExtrStr("\x8A")), "\xAA");
}

TEST(Lines, EndsAndSubstitutes) {
  struct Case {
    const char* what;
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF only", "a\nb\n", {"a", "b"}},
      {"no last line end", "a\r\nb", {"a", "b"}},
      {"lone CR stays in the line", "a\rb\n", {"a\rb"}},
      {"empty line inside", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"0x1A ends the data",
       "a\r\n\x1A"
       "b\r\n",
       {"a"}},
      {"stored substitutes read back", "\x8A\x8D\x9A\r\n", {"\n\r\x1A"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(c.contents), c.lines) << c.what;
  EXPECT_EQ(LineOf("a\r\n", 3), "");
  EXPECT_EQ(EncodeLine("\n\r\x1A"
                       "x"),
            "\x8A\x8D\x9A"
            "x");
  EXPECT_EQ(EncodeLine("\xBE\xBD\xBC"), "\xBE\xBD\xBC");
}

TEST(NickFile, PairsOfLines) {
  // "abc"/"1" and "Я"/"" as the program writes them, then a 0x1A after the last line.
  auto file = ParseNickFile(
      Bytes({0xBE, 0xBD, 0xBC, 0x0D, 0x0A, 0xCE, 0x0D, 0x0A, 0x20, 0x0A, 0x0A, 0x1A}));
  EXPECT_EQ(file.Nicks, (std::vector<std::string>{"ABC", "\xDF"}));
  EXPECT_EQ(file.Passwords, (std::vector<std::string>{"\xCE", ""}));

  auto odd = ParseNickFile(Bytes({0xBE, 0x0A, 0xCE, 0x0A, 0xBD, 0x0A}));
  EXPECT_EQ(odd.Nicks, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(odd.Passwords, (std::vector<std::string>{"\xCE", ""}));

  EXPECT_TRUE(ParseNickFile("").Nicks.empty());
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zv-access-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& contents) {
    std::ofstream(dir_ / name, std::ios::binary) << contents;
    return dir_ / name;
  }
  std::string Read(const fs::path& p) { return *ReadWholeFile(p); }
  fs::path dir_;
};

TEST_F(FolderTest, MissingFilesReadAsUnopenable) {
  EXPECT_FALSE(ReadNickFile(dir_ / "Pas.pwf"));
  EXPECT_FALSE(ReadFirstLine(dir_ / "PasE.pwf"));
  EXPECT_EQ(ReadFirstLine(Write("PasE.pwf", "")), "");
  EXPECT_EQ(ReadFirstLine(Write("PasRN.pwf", "\xCE\r\nrest\r\n")), "\xCE");
}

TEST_F(FolderTest, FileThatOpensButCannotBeReadIsUnopenable) {
  // A folder opens for reading, and its first read fails.
  for (const char* name : {"Pas.pwf", "PasE.pwf", "PasRN.pwf", "PasAdm.pwf"}) {
    fs::create_directory(dir_ / name);
    EXPECT_FALSE(ReadWholeFile(dir_ / name)) << name;
    EXPECT_FALSE(ReadFirstLine(dir_ / name)) << name;
  }
  EXPECT_FALSE(ReadNickFile(dir_ / "Pas.pwf"));
  EXPECT_FALSE(AppendNick("x", "y", dir_ / "Pas.pwf"));  // not opened for appending: nothing
}

TEST_F(FolderTest, AppendKeepsOldBytesAndIsNeverCreated) {
  EXPECT_FALSE(AppendNick("x", "y", dir_ / "Pas.pwf"));
  EXPECT_FALSE(fs::exists(dir_ / "Pas.pwf"));

  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"empty", "", "\xBE\r\n\xCE\r\n"},
      {"LF only", "\xBD\n\xCD\n", "\xBD\n\xCD\n\xBE\r\n\xCE\r\n"},
      {"last line without end", "\xBD\r\n\xCD", "\xBD\r\n\xCD\r\n\xBE\r\n\xCE\r\n"},
  };
  for (const auto& c : cases) {
    auto path = Write("Pas.pwf", c.before);
    ASSERT_TRUE(AppendNick("a", "\xCE", path));
    EXPECT_EQ(Read(path), c.after) << c.what;
  }
}

TEST_F(FolderTest, NicksWithLettersThatScrambleToLineBytesRoundTrip) {
  // "хтех" and "е": their scrambles are LF, CR, 0x1A, LF and 0x1A.
  const std::string nicks[] = {"\xF5\xF2\xE5\xF5", "\xE5", "Ab\xE5"};
  auto path = Write("Pas.pwf", "");
  for (const auto& nick : nicks) ASSERT_TRUE(AppendNick(nick, ExtrStr("\xF2"), path));
  auto file = ReadNickFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Nicks, (std::vector<std::string>{nicks[0], nicks[1], "AB\xE5"}));
  EXPECT_EQ(file->Passwords, std::vector<std::string>(3, "\r"));
}

// A disk that fills up part way through a write, made in one of two ways: `make` turns the
// folder into a place where no more than `room` bytes of file fit, until the returned guard
// goes, or says why this machine does not allow it.
struct FullDisk {
  const char* what;
  std::function<std::shared_ptr<void>(const fs::path& folder, std::size_t room, std::string& why)>
      make;
  friend void PrintTo(const FullDisk& d, std::ostream* os) { *os << d.what; }
};

const FullDisk kFullDisks[] = {
    {"a tmpfs of one page (ENOSPC)",
     [](const fs::path& folder, std::size_t room, std::string& why) -> std::shared_ptr<void> {
       if (room != 4096) why = "a tmpfs holds whole pages";
       // A mount namespace of this process's own, so that no other process sees the disk.
       else if (::unshare(CLONE_NEWNS) != 0)
         why = "no mount namespace here (needs root)";
       else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0)
         why = "tmpfs cannot be mounted here";
       else
         return std::shared_ptr<void>(nullptr,
                                      [folder](void*) { ::umount2(folder.c_str(), MNT_DETACH); });
       return nullptr;
     }},
    {"a file size limit (EFBIG)",
     [](const fs::path&, std::size_t room, std::string& why) -> std::shared_ptr<void> {
       auto limit = std::make_shared<zv::testing::FileSizeLimit>(room);
       if (!limit->Set()) why = "the file size limit cannot be set";
       return limit;
     }},
};

class FullDiskTest : public FolderTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(FullDiskTest, FailedRegistrationLeavesTheNickFileAsItWas) {
  const fs::path folder = dir_ / "disk";
  fs::create_directory(folder);
  constexpr std::size_t kRoom = 4096;
  std::string why;
  const auto full = GetParam().make(folder, kRoom, why);
  if (!why.empty()) GTEST_SKIP() << why;

  // One registered pair and a last line without its end, filled so that the room ends in the
  // middle of the next nick line.
  const std::string pair = ExtrStr("first") + "\r\n" + ExtrStr("pw") + "\r\n";
  std::string before = pair + std::string(kRoom - pair.size() - 10, '\xBE');
  const fs::path path = folder / "Pas.pwf";
  std::ofstream(path, std::ios::binary) << before;
  ASSERT_EQ(fs::file_size(path), before.size());

  EXPECT_THROW(AppendNick("a long nick that does not fit", "\xCE\xCD", path), file_error);
  const std::string after = Read(path);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the old bytes changed";

  // Room made again: the next registration pairs its lines as they were typed.
  before.resize(before.size() / 2);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
  ASSERT_TRUE(AppendNick("second", "\xCE\xCD", path));
  auto file = ParseNickFile(before + "\r\n" + ExtrStr("second") + "\r\n\xCE\xCD\r\n");
  EXPECT_EQ(ReadNickFile(path)->Nicks, file.Nicks);
  EXPECT_EQ(ReadNickFile(path)->Passwords, file.Passwords);
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDiskTest, ::testing::ValuesIn(kFullDisks),
                         [](const auto& info) { return info.index == 0 ? "Tmpfs" : "SizeLimit"; });

}  // namespace
}  // namespace zv::access
