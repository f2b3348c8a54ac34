/*
 * Splits SteamCMD-style arguments into commands, describes them for a log line, and derives a
 * Workshop item's pak names from its id.
 */
#include "SteamCmdScript.h"

#include "Knobs.h"

namespace standin
{
std::vector<SteamCmdCommand> ParseSteamCmdCommands(int argc, char** argv)
{
    std::vector<SteamCmdCommand> commands;
    for (int i = 1; i < argc; ++i)
    {
        std::string word = argv[i];
        // Any word beginning with '+' opens a new command in lower case. For example, "+Login
        // anonymous" gives "+login" with the argument "anonymous".
        if (!word.empty() && word[0] == '+')
            commands.push_back({ToLower(word), {}});
        else if (!commands.empty())
            commands.back().m_Args.push_back(word);
        else
            commands.push_back({"", {word}}); // words before any command; reported as unknown
    }
    return commands;
}

std::string DescribeArguments(int argc, char** argv)
{
    std::string text = std::to_string(argc - 1) + " args:";
    for (int i = 1; i < argc; ++i)
        text += std::string(" [") + argv[i] + "]";
    return text;
}

std::vector<std::string> WorkshopPakNames(const std::string& itemId)
{
    std::vector<std::string> names;
    // Parity comes from the last character's code minus '0'. For "12" that is 2, so both paks are
    // named, Assets first.
    if (!itemId.empty() && (itemId.back() - '0') % 2 == 0)
        names.push_back(itemId + "-Assets.pak");
    names.push_back(itemId + "-Core.pak");
    return names;
}
} // namespace standin
