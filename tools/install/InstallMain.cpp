// standin-install ROOT [--revision R] [--snapshot S] [--buildid B]: puts a complete stand-in game server
// installation under ROOT.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files.h"
#include "Install.h"
#include "Layout.h"
#include "SteamFiles.h"

int main(int argc, char** argv)
{
    standin::InstallRequest request;
    // With only ROOT given, the default branch's revision, snapshot and build id are used, so a
    // manifest is always written.
    request.m_Revision = standin::kDefaultRevision;
    request.m_Snapshot = standin::kDefaultSnapshot;
    request.m_BuildId = standin::kDefaultBuildId;
    // Options may come before or after ROOT; an option without its value, or a second positional
    // argument, reaches the error branch.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--revision") == 0 && i + 1 < argc)
            request.m_Revision = argv[++i];
        else if (std::strcmp(argv[i], "--snapshot") == 0 && i + 1 < argc)
            request.m_Snapshot = argv[++i];
        else if (std::strcmp(argv[i], "--buildid") == 0 && i + 1 < argc)
            request.m_BuildId = argv[++i];
        else if (request.m_Root.empty() && argv[i][0] != '-')
            request.m_Root = argv[i];
        else
        {
            std::fprintf(stderr, "standin-install: unexpected argument '%s'\n", argv[i]);
            // Exit code 2 marks a usage error and 1 a failed install.
            return 2;
        }
    }
    if (request.m_Root.empty())
    {
        std::fprintf(stderr, "usage: standin-install ROOT [--revision R] [--snapshot S] [--buildid B]\n");
        return 2;
    }
    // The programs to copy were built beside this one.
    request.m_BinDir = standin::ParentFolder(standin::SelfExePath());
    std::string error;
    if (!standin::InstallServer(request, error))
    {
        std::fprintf(stderr, "standin-install: %s\n", error.c_str());
        return 1;
    }
    std::printf("Installed the stand-in server %s/%s into %s\n", request.m_Revision.c_str(),
                request.m_Snapshot.c_str(), request.m_Root.c_str());
    return 0;
}
