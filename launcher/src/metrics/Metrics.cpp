/*
 * Keeps the metrics text current. Configure reads the settings and opens or replaces the listener,
 * OnEvent feeds the counters, and Step decides each supervisor step whether to publish. Publish
 * formats the text, hands it to the listener and writes the file. m_Changed links them: it is set
 * whenever something the text shows may differ.
 */
#include "Metrics.h"

#include "nrv/Log.h"

#include "LauncherIni.h"
#include "MetricsFile.h"
#include "MetricsServer.h"

Metrics::Metrics() = default;
Metrics::~Metrics() = default;

void Metrics::Configure(const LauncherIni& ini, const std::string& installation,
                        const std::string& launcherVersion)
{
    const std::string file = ini.GetText("Metrics", "File");
    const std::string listen = ini.GetText("Metrics", "Listen");
    m_Installation = installation;
    m_LauncherVersion = launcherVersion;
    if (file != m_File)
    {
        // A path that is not absolute is logged and dropped, which turns the file off. A new path
        // starts with no remembered failure, so its first failure is logged.
        if (!file.empty() && file.front() != '/')
            NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "%s: [Metrics] File must be an absolute path, not '%s'",
                    ini.GetPath().c_str(), file.c_str());
        m_File = !file.empty() && file.front() == '/' ? file : std::string();
        m_WriteFailed = false;
        m_Changed = true;
    }
    if (listen != m_Listen)
    {
        m_Listen = listen;
        // The old listener is closed before the new one starts, so the same port can be bound
        // again. When the start fails, no listener remains until the setting changes.
        m_Server.reset();
        if (!listen.empty())
        {
            auto server = std::make_unique<MetricsServer>();
            std::string error;
            if (server->Start(listen, error))
            {
                // The port comes from the server, so with port 0 the log shows the one actually
                // bound.
                NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Serving metrics on http://%s:%u/metrics",
                        listen.substr(0, listen.rfind(':')).c_str(),
                        static_cast<unsigned>(server->GetPort()));
                // The new listener gets the text already made, so it does not serve an empty page
                // until the next publish.
                server->SetText(m_Text);
                m_Server = std::move(server);
            }
            else
                NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "No metrics endpoint: %s", error.c_str());
        }
        m_Changed = true;
    }
}

void Metrics::OnEvent(const LauncherEvent& event)
{
    if (m_Counters.Count(event))
        m_Changed = true;
}

void Metrics::Step(std::chrono::steady_clock::time_point now, const MetricsFacts& facts)
{
    if (!IsEnabled())
        return;
    // SameState ignores uptime and memory, which change every step. While something runs they
    // still go out at most every 15 s; with nothing running and nothing changed, no write happens.
    const bool due = facts.m_Active && (!m_LastWrite || now - *m_LastWrite >= c_RefreshInterval);
    const bool changed = m_Changed || !facts.SameState(m_Facts);
    m_Facts = facts;
    if (changed || due)
        Publish(now);
}

void Metrics::Publish(std::chrono::steady_clock::time_point now)
{
    m_Changed = false;
    m_LastWrite = now;
    m_Text = FormatMetrics(m_Facts, m_Counters, m_Installation, m_LauncherVersion);
    if (m_Server)
        m_Server->SetText(m_Text);
    if (m_File.empty())
        return;
    std::string error;
    if (WriteFileAtomically(m_File, m_Text, error))
    {
        // The failure flag makes both the failure and the recovery log once each, not on every
        // publish.
        if (std::exchange(m_WriteFailed, false))
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The metrics file %s is written again", m_File.c_str());
    }
    else if (!std::exchange(m_WriteFailed, true))
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Cannot write the metrics file: %s", error.c_str());
}

void Metrics::Stop()
{
    if (IsEnabled())
        Publish(std::chrono::steady_clock::now());
    m_Server.reset();
}

uint16_t Metrics::GetListenPort() const
{
    return m_Server ? m_Server->GetPort() : 0;
}
