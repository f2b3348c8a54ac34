// Saves the settings through the launcher's own code, over and over, for the durability tests.
//   durability-save-loop loop BASE FIRST       saves generation FIRST, FIRST + 1, ... until killed; writes
//                                              "ready\n" once loaded and "<generation>\n" after each whole
//                                              save (INI files and modlist.txt) to standard output
//   durability-save-loop writer BASE ID ROUNDS JOURNAL
//                                              saves ROUNDS generations as writer ID, then writes to JOURNAL
//                                              one line "<file> <hash>" per file content it wrote
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "DurabilitySupport.h"

namespace
{

void Say(const std::string& text)
{
    // One write per line: a kill never leaves half a line in the pipe.
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

int Loop(const std::string& base, uint64_t first)
{
    durability::SaveRig rig(base);
    Say("ready\n");
    for (uint64_t generation = first;; ++generation)
    {
        durability::ApplyGeneration(rig.m_Launcher, generation, 0);
        if (!rig.m_Launcher.SaveSettings())
            return 3;
        if (!rig.m_Launcher.GenerateModListFile())
            return 4;
        Say(std::to_string(generation) + "\n");
    }
}

int Writer(const std::string& base, int writer, uint64_t rounds, const std::string& journalPath)
{
    durability::SaveRig rig(base);
    Tovrin& launcher = rig.m_Launcher;
    const std::vector<std::string> files = rig.SavedFiles();
    std::string journal;
    int failures = 0;
    for (uint64_t generation = 1; generation <= rounds; ++generation)
    {
        durability::ApplyGeneration(launcher, generation, writer);
        const bool saved = launcher.SaveSettings();
        const bool listed = launcher.GenerateModListFile();
        failures += !saved + !listed;
        const std::string texts[] = {launcher.m_EngineIni.GetText(), launcher.m_ServerSettingsIni.GetText(),
                                     launcher.m_GameIni.GetText(),
                                     durability::ModListFileOf(launcher, generation)};
        for (size_t at = 0; at < files.size(); ++at)
            journal += files[at] + " " + std::to_string(std::hash<std::string>{}(texts[at])) + "\n";
    }
    std::ofstream(journalPath, std::ios::binary) << journal;
    return failures == 0 ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "loop" && argc == 4)
        return Loop(argv[2], std::stoull(argv[3]));
    if (mode == "writer" && argc == 6)
        return Writer(argv[2], std::stoi(argv[3]), std::stoull(argv[4]), argv[5]);
    std::fprintf(stderr, "usage: %s loop BASE FIRST | writer BASE ID ROUNDS JOURNAL\n", argv[0]);
    return 2;
}
