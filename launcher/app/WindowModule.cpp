/*
 * Opens the window backend in four steps: a display check, loading the window module, finding its
 * factory symbol, and calling that factory. Any step that fails prints its reason and the
 * --headless hint on standard error and returns null. The module handle is never closed, so the
 * backend's code stays loaded for the life of the process.
 */
#include "WindowModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DisplayCheck.h"
#include "InstalledFiles.h"
#include "toolbox/WindowModule.h"

namespace
{

void SayUseHeadless(const std::string& reason)
{
    std::fprintf(stderr,
                 "tovrin: the window cannot be opened: %s\n"
                 "Start it with --headless to run the launcher without a window.\n",
                 reason.c_str());
}

// Beside the program (the build tree, a copied folder), or in lib/tovrin/ next to its bin/ folder (the
// package).
void* LoadModule(std::string& error)
{
    const nrv::String path = FindProgramFile(TOVRIN_WINDOW_MODULE);
    // RTLD_NOW binds every symbol at load, so a module with an unresolved symbol fails here rather
    // than at its first call.
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
        return module;
    error = dlerror();
    return nullptr;
}

} // namespace

std::unique_ptr<nrv::DialogBackend> OpenWindowBackend(int& argc, char** argv)
{
    const std::string missing = FindMissingDisplay(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                                   std::getenv("QT_QPA_PLATFORM"));
    if (!missing.empty())
    {
        SayUseHeadless(missing);
        return nullptr;
    }
    std::string error;
    void* module = LoadModule(error);
    if (module == nullptr)
    {
        SayUseHeadless("the window module is missing or broken: " + error);
        return nullptr;
    }
    auto factory = reinterpret_cast<nrv::WindowModuleFactory>(dlsym(module, nrv::c_WindowModuleFactory));
    if (factory == nullptr)
    {
        SayUseHeadless(std::string(TOVRIN_WINDOW_MODULE) + " has no " + nrv::c_WindowModuleFactory);
        return nullptr;
    }
    // Starts empty, so a factory that writes no reason still leaves a valid string; its size is
    // passed so the factory can bound what it writes.
    char reason[512] = "";
    std::unique_ptr<nrv::DialogBackend> backend(
        factory(nrv::e_WindowModuleInterface, &argc, argv, reason, sizeof(reason)));
    // A null backend is still returned, and the caller treats that as failure.
    if (!backend)
        SayUseHeadless(std::string(TOVRIN_WINDOW_MODULE) + ": " + reason);
    return backend;
}
