#pragma once

#include <string>
#include <vector>

// SteamCMD's command line: commands begin with '+', and the words up to the next '+' word are their
// arguments. Options such as "-beta" are arguments of the command before them.
namespace standin
{
struct SteamCmdCommand
{
    std::string m_Name; // lower case, with the '+'
    std::vector<std::string> m_Args;
};

std::vector<SteamCmdCommand> ParseSteamCmdCommands(int argc, char** argv);

// One log line that shows every argument exactly, each inside brackets: "3 args: [+login] [anonymous]
// [+quit]".
std::string DescribeArguments(int argc, char** argv);

// The pak files a Workshop item holds, derived from its id alone: "<id>-Core.pak", and for an even last digit
// also "<id>-Assets.pak" (which lists first by name).
std::vector<std::string> WorkshopPakNames(const std::string& itemId);
} // namespace standin
