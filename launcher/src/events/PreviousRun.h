#pragma once

#include <optional>
#include <string>

// Whether the launcher's previous run over this base folder ended without its orderly end. A run leaves a
// marker file while it lasts; one found at the start means the last run crashed or was killed. Its log then
// tells which, and names the crash report.
struct PreviousRunEnd
{
    bool m_Crashed = false;   // the log says a fatal error was reported
    std::string m_ReportId;   // the crash report's id, when known
    std::string m_ReportFile; // the kept report's file name, when known
};

// "Tovrin.run" in the base folder.
std::string GetRunMarkerPath(const std::string& baseFolder);
// Looks at the marker and the logs of the previous run (files in the log folder written since the marker,
// the current one left out); none when the previous run ended in order.
std::optional<PreviousRunEnd> CheckPreviousRun(const std::string& baseFolder, const std::string& logFolder,
                                               const std::string& currentLogFile);
// Writes the marker of this run / removes it at its orderly end.
void MarkRunStarted(const std::string& baseFolder);
void MarkRunEnded(const std::string& baseFolder);
