#include "access/PasswordFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zv::access {
namespace {

constexpr char kEndOfText = '\x1A';

// The bytes a line cannot hold and what stands for them in the file.
constexpr struct {
  char raw, stored;
} kSubstitutes[] = {{'\n', '\x8A'}, {'\r', '\x8D'}, {kEndOfText, '\x9A'}};

std::string Mapped(std::string_view s, bool encode) {
  std::string out(s);
  for (char& c : out)
    for (auto [raw, stored] : kSubstitutes)
      if (c == (encode ? raw : stored)) {
        c = encode ? stored : raw;
        break;
      }
  return out;
}

// Walks the contents line by line, as the files are read.
class TLineReader {
 public:
  explicit TLineReader(std::string_view contents) : rest_(contents) {}

  bool AtEnd() const { return rest_.empty() || rest_.front() == kEndOfText; }

  // The next line, decoded; empty at the end of the data.
  std::string Next() {
    if (AtEnd()) return {};
    std::size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    rest_ = lf == std::string_view::npos ? std::string_view{} : rest_.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return DecodeLine(line);
  }

 private:
  std::string_view rest_;
};

struct TFd {
  int fd;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void Fail(const std::filesystem::path& path, const char* what) {
  throw file_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

void WriteAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(path, "Cannot write");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ExtrStr(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x61 && b <= 0x7A) b -= 0x20;
    c = static_cast<char>(0xFF - b);
  }
  return out;
}

std::string EncodeLine(std::string_view s) { return Mapped(s, true); }
std::string DecodeLine(std::string_view line) { return Mapped(line, false); }

std::vector<std::string> SplitLines(std::string_view contents) {
  std::vector<std::string> lines;
  for (TLineReader reader(contents); !reader.AtEnd();) lines.push_back(reader.Next());
  return lines;
}

std::string LineOf(std::string_view contents, std::size_t n) {
  TLineReader reader(contents);
  for (std::size_t i = 0; i < n; ++i) reader.Next();
  return reader.Next();
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  TFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  std::string contents;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A file that opens but cannot be read (a folder, a failing disk) is no more use than a
    // missing one, and takes the same road.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

TNickFile ParseNickFile(std::string_view contents) {
  TNickFile result;
  for (TLineReader reader(contents); !reader.AtEnd();) {
    result.Nicks.push_back(ExtrStr(reader.Next()));
    result.Passwords.push_back(reader.Next());
  }
  return result;
}

std::optional<TNickFile> ReadNickFile(const std::filesystem::path& path) {
  auto contents = ReadWholeFile(path);
  if (!contents) return std::nullopt;
  return ParseNickFile(*contents);
}

std::optional<std::string> ReadFirstLine(const std::filesystem::path& path) {
  auto contents = ReadWholeFile(path);
  if (!contents) return std::nullopt;
  return LineOf(*contents, 0);
}

bool AppendLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  // Never created: the files are made by the setup tool or by hand.
  TFd file{::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC)};
  if (file.fd < 0) return false;
  const off_t old_size = ::lseek(file.fd, 0, SEEK_END);
  if (old_size < 0) Fail(path, "Cannot read");
  std::string data;
  if (old_size > 0) {
    char last = 0;
    if (::pread(file.fd, &last, 1, old_size - 1) != 1) Fail(path, "Cannot read");
    if (last != '\n') data = "\r\n";
  }
  for (const auto& line : lines) data += EncodeLine(line) + "\r\n";
  // All lines or none: a nick without its password line would pair every later nick with the
  // wrong password. A failed append is cut back to the old length before it is reported.
  try {
    WriteAll(file.fd, data, path);
    if (::fsync(file.fd) != 0) Fail(path, "Cannot write");
  } catch (const file_error&) {
    if (::ftruncate(file.fd, old_size) == 0) ::fsync(file.fd);
    throw;
  }
  // The lines are on the disk now: a failing close cannot take them back, so it is not a
  // failed registration.
  return true;
}

bool AppendNick(std::string_view nick, std::string_view stored_password,
                const std::filesystem::path& path) {
  return AppendLines(path, {ExtrStr(nick), std::string(stored_password)});
}

}  // namespace zv::access
