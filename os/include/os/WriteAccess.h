#pragma once

#include <string>

#include <sys/stat.h>

namespace os
{

// Why a user other than the owner could change this file or folder, in words that name it as subject ("it",
// "the folder /srv/x"); empty when nobody else can. The owner must be this process's user, or root where
// rootMayOwn: a file that root installed cannot be changed by another user either.
std::string WhyOthersMayWrite(const struct stat& info, const std::string& subject, bool rootMayOwn);

// Checks the program at baseFolder + relativePath and every folder between the base folder and it: empty
// when only we (or root) can change any of them, else a sentence that names the program and says why. A
// program that is missing passes: starting it fails with its own message.
std::string CheckProgramToRun(const std::string& baseFolder, const std::string& relativePath);

} // namespace os
