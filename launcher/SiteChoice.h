#pragma once
// The launcher's work without its window: which site folder the program runs in, remembered in
// the launcher's own settings; a new folder made under the user's data folder; and the start of
// the program in the chosen folder.
#include <QString>
#include <QStringList>

namespace zv::launcher {

// The remembered site folder ("" before the first start). Kept in the XDG config home.
QString RememberedFolder();
void RememberFolder(const QString& folder);

// Where a new site folder goes: "zvenira" in the XDG data home.
QString NewFolderPath();

// The program's own pictures, installed beside the programs (<prefix>/share/zvenira/Pictures).
QString InstalledPicturesPath();

// What the program needs and does not find in the folder, relative to it; empty when it can
// start there.
QStringList MissingFromFolder(const QString& folder);

// Tells the user, in a message box, what the folder lacks (the first few names of it).
void TellWhatIsMissing(const QString& title, const QString& folder, const QStringList& missing);

// Makes a new site folder: the pictures copied from `pictures` (the installed ones) and the three
// passwords (as typed, in the program's Windows-1251) written as the program reads them, with an
// empty nick file. Returns "" on success, else what went wrong, in words for the user.
QString MakeSiteFolder(const QString& folder, const QString& pictures, const QString& entry,
                       const QString& registration, const QString& administration);

// The program beside the launcher; asked while the launcher's application object exists.
QString ProgramPath();

// Replaces this process by `program`, started in the folder. Returns only on failure, with
// what went wrong in words for the user.
QString StartProgram(const QString& program, const QString& folder);

}  // namespace zv::launcher
