/*
 * Writes and checks the files that a site folder must hold. WritePasswordFiles pairs contents with
 * PasswordFiles by index, so the order of the two lists must change together. Writing stops at the
 * first failure and leaves the earlier files in place, while the check goes on through both lists
 * and collects each name it cannot read.
 */
#include "access/SiteFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include "access/AdminOrder.h"
#include "access/PasswordFiles.h"
#include "access/Passwords.h"

namespace zv::access {

namespace {

bool WriteNewFile(const std::filesystem::path& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure, and so does a failing close, which may report a delayed
  // write error.
  bool ok = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool Readable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

std::array<std::filesystem::path, 4> PasswordFiles(const std::filesystem::path& folder) {
  // filename() drops the "./", so for the folder "site" the nick file is "site/Pas.pwf".
  return {folder / kNickFile.filename(), folder / kEntryFile.filename(),
          folder / kRegFile.filename(), folder / kAdminFile.filename()};
}

std::optional<std::filesystem::path> WritePasswordFiles(const std::filesystem::path& folder,
                                                        std::string_view entry,
                                                        std::string_view registration,
                                                        std::string_view administration) {
  const auto files = PasswordFiles(folder);
  // All contents are made before the first file is opened, so a throw from HashPassword leaves the
  // folder untouched. A hash is printable ASCII and needs no EncodeLine.
  const std::string contents[] = {"", HashPassword(entry) + "\r\n",
                                  HashPassword(registration) + "\r\n",
                                  MakeAdminFile(administration)};
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!WriteNewFile(files[i], contents[i])) return files[i];
  return std::nullopt;
}

std::vector<std::string> MissingFromSiteFolder(const std::filesystem::path& folder,
                                               const std::vector<std::string>& picture_files) {
  std::vector<std::string> missing;
  for (const auto& file : PasswordFiles(folder))
    if (!Readable(file)) missing.push_back(file.filename().string());
  for (const std::string& picture : picture_files)
    if (!Readable(folder / "Pictures" / picture)) missing.push_back("Pictures/" + picture);
  return missing;
}

}  // namespace zv::access
