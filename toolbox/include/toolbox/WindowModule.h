#pragma once

#include "toolbox/DialogBackend.h"

// The window lives in a module that the program loads only when it opens a window, so a program that runs
// without one never loads a widget toolkit. The module and the program share this one entry point.
namespace nrv
{

// Raised whenever the backend interface or the engine's types change shape: a module of another build
// refuses.
constexpr int e_WindowModuleInterface = 2;

// The module's one exported symbol.
constexpr const char* c_WindowModuleFactory = "TovrinCreateWindowBackend";

// Builds the window backend; null with a reason in the buffer when it cannot (another interface version, no
// display to connect to). argc and argv must outlive the backend; the caller owns the result.
using WindowModuleFactory = DialogBackend* (*)(int interfaceVersion, int* argc, char** argv, char* error,
                                               unsigned errorSize);

} // namespace nrv
