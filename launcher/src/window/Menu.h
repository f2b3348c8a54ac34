#pragma once

#include "nrv/String.h"

// A file path as a file:// address: every byte but the unreserved ones and '/' percent-encoded, so blanks,
// '#' and '?' in a folder name stay part of the path.
nrv::String ToFileUrl(const nrv::String& path);
