#pragma once

#include <functional>
#include <string>

// `tovrin ctl [-basefolder DIR] COMMAND [ARGS]`: sends one request to the launcher of that installation and
// prints its answer. argv holds the words after "ctl". Exit codes: 0 done, 1 refused or failed (also a wrong
// command line), 2 no launcher runs for the installation.
int RunControlClient(int argc, char** argv);

enum ControlClientExit
{
    e_ControlDone = 0,
    e_ControlRefused = 1,
    e_ControlNoLauncher = 2,
};

// Sends the request line to the launcher whose base folder is given and waits for the whole answer, as long
// as the launcher says within every answerTimeoutMs that the work goes on (each such progress line goes to
// onProgress). The answer's bytes, or a reason in `error` with the exit code to give.
ControlClientExit SendControlRequest(const std::string& baseFolder, const std::string& line,
                                     int answerTimeoutMs, std::string& answer, std::string& error,
                                     const std::function<void(const std::string&)>& onProgress = {});
