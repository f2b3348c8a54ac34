#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

// Small file helpers shared by the stand-in programs. None throws.
namespace standin
{
std::string SelfExePath();
// Folder part of a path, without the trailing '/'; "." when there is none.
std::string ParentFolder(const std::string& path);
// Appends '/' unless the text is empty or already ends with one.
std::string WithSlash(std::string path);
bool MakeFolders(const std::string& path);
bool IsFile(const std::string& path);
bool IsFolder(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& text);
// Writes beside the target and renames over it, so a running copy of an executable is never overwritten.
bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);
bool CopyFileAtomic(const std::string& from, const std::string& to, mode_t mode);
// "YYYY.MM.DD-hh.mm.ss" in UTC, the way the game stamps its files.
std::string UtcFileStamp();
} // namespace standin
