#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "LauncherEvents.h"
#include "MetricsText.h"

class LauncherIni;
class MetricsServer;

// The launcher's figures for monitoring: the Prometheus text written to "[Metrics] File" and served on
// "[Metrics] Listen". With neither set nothing is written and no thread runs.
class Metrics
{
public:
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // Takes the [Metrics] section; the installation (the base folder) labels every sample.
    void Configure(const LauncherIni& ini, const std::string& installation,
                   const std::string& launcherVersion);
    bool IsEnabled() const { return !m_File.empty() || m_Server != nullptr; }
    void OnEvent(const LauncherEvent& event);
    // Each supervisor step: the text is made and written when the state changed, and at least every 15 s
    // while something runs.
    void Step(std::chrono::steady_clock::time_point now, const MetricsFacts& facts);
    // The launcher's end: the last figures written, the listener closed.
    void Stop();

    const std::string& GetText() const { return m_Text; }
    uint16_t GetListenPort() const;
    static constexpr std::chrono::seconds c_RefreshInterval{15};

private:
    void Publish(std::chrono::steady_clock::time_point now);

    std::string m_File;
    std::string m_Listen;
    std::unique_ptr<MetricsServer> m_Server;
    std::string m_Installation;
    std::string m_LauncherVersion;
    MetricsCounters m_Counters;
    MetricsFacts m_Facts;
    bool m_Changed = true;
    bool m_WriteFailed = false; // said once until a write works again
    std::optional<std::chrono::steady_clock::time_point> m_LastWrite;
    std::string m_Text;
};
