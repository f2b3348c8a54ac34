#pragma once

#include <string>
#include <string_view>
#include <vector>

// Wine shows a Windows program by a Windows path: drive Z: is the Linux root, C: the prefix's own drive_c,
// and every drive letter is a link "<prefix>/dosdevices/<letter>:". Windows names ignore letter case; Wine
// finds a file on the case-sensitive Linux side by the name as written when it exists, otherwise by a name
// that differs only in case.

// Whether two UTF-8 names are equal when letter case is ignored, character by character, whatever the locale.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The Linux folder that a drive letter stands for in a prefix, without a trailing '/'; empty when the prefix
// has no such drive.
std::string DriveFolder(const std::string& prefix, char letter);

// The Linux path of a program path as Wine shows it: "Z:\srv\x.exe", "c:/games/x.exe", "\\?\Z:\...",
// "\??\Z:\..." or a Linux path handed to wine as it is. Symbolic links are resolved when the file exists.
// Empty for a relative path, a network path or a drive the prefix does not have.
std::string WindowsToLinuxPath(std::string_view windowsPath, const std::string& prefix);

// The Windows path of an absolute Linux path, through the drive whose folder holds it most closely (a drive
// at the Linux root, Z: by default, holds every path); empty when no drive does.
std::string LinuxToWindowsPath(const std::string& linuxPath, const std::string& prefix);

// For a relative program path ("sub\Server.exe" when a program was started by a relative name): the first of
// the files that ends with the same names, letter case ignored; empty when none does.
std::string MatchMappedFile(std::string_view relativePath, const std::vector<std::string>& mappedFiles);

// The prefix a Wine process uses: its WINEPREFIX, else ".wine" in its home folder.
std::string PrefixOf(const std::string& winePrefixVariable, const std::string& home);
