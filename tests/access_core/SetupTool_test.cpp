// zvenira-setup passwords / nick, run as a separate process the way the demo script runs it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "access/AdminOrder.h"
#include "access/PasswordFiles.h"
#include "access/Passwords.h"

namespace zv::access {
namespace {

namespace fs = std::filesystem;

// Windows-1251: "вход", "регистрация", "админ", "Гость", "демо".
const std::string kEntry = "\xE2\xF5\xEE\xE4";
const std::string kReg = "\xF0\xE5\xE3\xE8\xF1\xF2\xF0\xE0\xF6\xE8\xFF";
const std::string kAdmin = "\xE0\xE4\xEC\xE8\xED";
const std::string kGuest = "\xC3\xEE\xF1\xF2\xFC";
const std::string kDemo = "\xE4\xE5\xEC\xEE";

// Each test gets an empty folder and drives the tool through a shell.
class SetupToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ZV_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    tool_ = fs::path(bin) / "tools/setup/zvenira-setup";
    // The name holds only the process id, so tests in one process share it, and leftovers are
    // removed before the folder is made.
    dir_ = fs::temp_directory_path() / std::string("zv-setup-").append(std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool with the UTF-8 lines on standard input; returns its exit code.
  int Run(const std::string& args, const std::string& input) {
    // The input serves as printf's format, so the two characters \n in it become a line end. A
    // percent sign or a single quote in the input would change the command.
    std::string command =
        "printf '" + input + "' | '" + tool_.string() + "' " + args + " 2>/dev/null";
    // A pipeline's status is that of its last command, here the tool and not printf.
    int status = std::system(command.c_str());
    // A shell that did not exit normally gives -1, which differs from every real exit code and so
    // also passes a check for "not 0".
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
  // The marker keeps a missing file apart from an empty one, which matters for Pas.pwf, created
  // empty.
  std::string File(const char* name) { return ReadWholeFile(dir_ / name).value_or("<missing>"); }

  fs::path tool_, dir_;
};

TEST_F(SetupToolTest, PasswordsMakeTheFourFilesAndNickAppends) {
  const std::string d = Quoted(dir_.string());
  // The three lines are read in a fixed order: entry, registration, administrator. The checks
  // below would catch passwords landing in each other's files.
  ASSERT_EQ(Run("passwords " + d, "вход\\nрегистрация\\nадмин\\n"), 0);
  EXPECT_EQ(File("Pas.pwf"), "");
  EXPECT_TRUE(PasswordMatches(kEntry, LineOf(File("PasE.pwf"), 0)));
  EXPECT_TRUE(PasswordMatches(kReg, LineOf(File("PasRN.pwf"), 0)));
  EXPECT_FALSE(PasswordMatches(kAdmin, LineOf(File("PasE.pwf"), 0)));
  const std::string admin = File("PasAdm.pwf");
  EXPECT_TRUE(AdminPasswordMatches(ExtrStr(kAdmin), admin));
  zv::chat::TChatMessage order{};
  SignDisconnectOrder(order, kAdmin, zv::net::guid{}, 7);
  EXPECT_TRUE(VerifyDisconnectOrder(order, admin, zv::net::guid{}, 7));

  ASSERT_EQ(Run("nick " + d + " 'Гость'", "демо\\n"), 0);
  auto nicks = ParseNickFile(File("Pas.pwf"));
  // The nick went in as UTF-8 and comes back in Windows-1251 with its case kept, since
  // unscrambling raises only Latin letters.
  ASSERT_EQ(nicks.Nicks, std::vector<std::string>{kGuest});
  EXPECT_TRUE(PasswordMatches(kDemo, nicks.Passwords[0]));
  EXPECT_FALSE(PasswordMatches(kEntry, nicks.Passwords[0]));
}

TEST_F(SetupToolTest, RefusesToOverwriteOrToTakePasswordsFromTheCommandLine) {
  const std::string d = Quoted(dir_.string());
  ASSERT_EQ(Run("passwords " + d, "a\\nb\\nc\\n"), 0);
  const std::string before = File("PasE.pwf");
  EXPECT_NE(Run("passwords " + d, "x\\ny\\nz\\n"), 0);
  EXPECT_EQ(File("PasE.pwf"), before);
  // Input that ends early writes nothing, even with --force.
  EXPECT_NE(Run("passwords " + d + " --force", "x\\n"), 0);
  EXPECT_EQ(File("PasE.pwf"), before);
  EXPECT_EQ(Run("passwords " + d + " --force", "x\\ny\\nz\\n"), 0);
  EXPECT_TRUE(PasswordMatches("x", LineOf(File("PasE.pwf"), 0)));

  // A password given as an extra argument is refused, and the nick file stays empty.
  EXPECT_NE(Run("nick " + d + " Name secret", ""), 0);
  EXPECT_EQ(File("Pas.pwf"), "");
  // With the nick file gone, registering must fail and not create it.
  fs::remove(dir_ / "Pas.pwf");
  EXPECT_NE(Run("nick " + d + " Name", "p\\n"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Pas.pwf"));
}

}  // namespace
}  // namespace zv::access
