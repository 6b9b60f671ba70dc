/*
 * Keeps the chosen folder in an INI settings file, checks and builds such folders, and finally
 * turns the running process into the chat. Problems travel back as finished sentences for the
 * user, and an empty string from MakeSiteFolder means success. StartProgram must come last: once
 * its exec succeeds, nothing later in the caller runs.
 */
#include "launcher/SiteChoice.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "access/SiteFolder.h"
#include "pictures/Art.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Text.h"

namespace zv::launcher {

namespace {

// QSettings cannot be copied; C++17 builds the returned temporary directly in the caller. Reading
// and writing both come through here, so they agree on one file.
QSettings Settings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("zvenira"),
                   QStringLiteral("zvenira-start"));
}

std::filesystem::path Path(const QString& folder) { return folder.toStdString(); }

}  // namespace

QString RememberedFolder() { return Settings().value(QStringLiteral("folder")).toString(); }

void RememberFolder(const QString& folder) {
  QSettings settings = Settings();
  settings.setValue(QStringLiteral("folder"), folder);
  // Written out now, before StartProgram replaces the process without running destructors.
  settings.sync();
}

QString NewFolderPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/zvenira");
}

QString InstalledPicturesPath() {
  // With the launcher in /usr/bin this gives /usr/share/zvenira/Pictures. The ".." is removed from
  // the text alone, so the folder need not exist.
  return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../share/zvenira/Pictures"));
}

QStringList MissingFromFolder(const QString& folder) {
  std::vector<std::string> pictures;
  for (const QString& name : zv::pictures::PictureFileNames())
    pictures.push_back(name.toStdString());
  QStringList missing;
  for (const std::string& what : zv::access::MissingFromSiteFolder(Path(folder), pictures))
    missing << QString::fromStdString(what);
  return missing;
}

void TellWhatIsMissing(const QString& title, const QString& folder, const QStringList& missing) {
  // With 11 names missing, eight are listed and the last line counts the other 3.
  const QStringList shown = missing.mid(0, 8);
  ShowMessage(QMessageBox::Warning, title,
              QStringLiteral("В папке %1 нет того, что нужно Звенире:\n\n%2%3\n\n"
                             "Выберите другую папку или создайте новую.")
                  .arg(folder, shown.join(QLatin1Char('\n')),
                       missing.size() > shown.size()
                           ? QStringLiteral("\n… и ещё %1").arg(missing.size() - shown.size())
                           : QString()));
}

QString MakeSiteFolder(const QString& folder, const QString& pictures, const QString& entry,
                       const QString& registration, const QString& administration) {
  const QDir dir(folder);
  // Tested before anything is written, so a folder that already holds passwords is left untouched.
  if (dir.exists(QStringLiteral("PasE.pwf")))
    return QStringLiteral("В папке %1 уже есть файлы паролей: выберите её как существующую.")
        .arg(QDir::toNativeSeparators(folder));
  // Makes the site folder itself too, and succeeds if both are already there, so a failed attempt
  // can be repeated.
  if (!dir.mkpath(QStringLiteral("Pictures")))
    return QStringLiteral("Не удалось создать папку %1.").arg(QDir::toNativeSeparators(folder));
  for (const QString& name : zv::pictures::PictureFileNames()) {
    const QString target = dir.filePath(QStringLiteral("Pictures/") + name);
    // QFile::copy refuses to overwrite; a picture left from an earlier attempt has to go first.
    QFile::remove(target);
    if (!QFile::copy(pictures + QLatin1Char('/') + name, target))
      return QStringLiteral("Не удалось скопировать картинку %1 из %2.")
          .arg(name, QDir::toNativeSeparators(pictures));
  }
  // Passwords come after the pictures: a failed copy returns before this call, so the next attempt
  // is not refused for password files.
  const auto failed = zv::access::WritePasswordFiles(
      Path(folder), ToCp1251(entry), ToCp1251(registration), ToCp1251(administration));
  if (failed)
    return QStringLiteral("Не удалось записать %1: %2.")
        .arg(QString::fromStdString(failed->string()),
             QString::fromLocal8Bit(std::strerror(errno)));
  return {};
}

QString ProgramPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/zvenira");
}

QString StartProgram(const QString& path, const QString& folder) {
  const QByteArray program = QFile::encodeName(path);
  // The change of folder outlasts a failed exec, so the caller then goes on inside the site
  // folder.
  if (::chdir(QFile::encodeName(folder).constData()) != 0)
    return QStringLiteral("Не удалось войти в папку %1: %2.")
        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno)));
  char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
  ::execv(program.constData(), argv);
  // Reached only when execv failed, since on success it does not return.
  return QStringLiteral("Не удалось запустить %1: %2.")
      .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace zv::launcher
