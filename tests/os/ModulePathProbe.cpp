// Waits until the file named by argument 1 exists, then writes its own executable path, as the engine and the
// start-at-login code read it, to the file named by argument 2. Tests replace or remove its image meanwhile.
#include <chrono>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "nrv/Paths.h"
#include "os/Autostart.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    for (int i = 0; i < 1000 && access(argv[1], F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> command = os::GetOwnCommandLine();
    std::ofstream out(argv[2], std::ios::binary);
    out << nrv::GetModuleFilePath() << '\n' << (command.empty() ? std::string() : command[0]) << '\n';
    return out.good() ? 0 : 1;
}
