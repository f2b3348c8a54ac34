#pragma once

#include "nrv/String.h"

// Where the files that travel with the program lie: beside it (the build tree, a copied folder), or where a
// package puts them relative to its bin/ folder. The first that exists; else the one beside the program, so
// a message names the place where it was looked for first.
nrv::String FindInstalledFile(const nrv::String& programFolder, const nrv::String& name,
                              const char* const* packageFolders, size_t count);

// The window module and the Windows helpers: beside the program or in ../lib/tovrin/.
nrv::String FindProgramFile(const nrv::String& name);
// The folder FindProgramFile found the file in, with no trailing '/'.
nrv::String FindProgramFolder(const nrv::String& name);
// The README: beside the program or in ../share/doc/tovrin/.
nrv::String FindDocumentationFile(const nrv::String& name);

// The base folder when none is named: "Tovrin/" beside the program; for a program installed by the package
// (with ../lib/tovrin/ beside its folder, a folder no user may write to) "Tovrin/" in the home folder.
nrv::String DefaultBaseFolderFor(const nrv::String& programFolder, const char* home);
