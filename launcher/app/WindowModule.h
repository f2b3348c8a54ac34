#pragma once

#include <memory>

#include "toolbox/DialogBackend.h"

// The window backend from the window module beside the program, loaded now and never unloaded. Null when
// there is no display or the module cannot be loaded; the reason and the way out are then on standard error.
std::unique_ptr<nrv::DialogBackend> OpenWindowBackend(int& argc, char** argv);
