#pragma once

#include <map>
#include <optional>
#include <string>

// Test knobs: "key=value" lines from a file, each overridden by an environment variable named from a prefix
// and the key in upper case (prefix "STANDIN_" and key "close_delay_ms" give STANDIN_CLOSE_DELAY_MS). The
// file matters because a detached server inherits the launcher's environment, not the test's.
namespace standin
{
class Knobs
{
public:
    explicit Knobs(std::string envPrefix) : m_EnvPrefix(std::move(envPrefix)) {}

    // A missing file is no error: every knob keeps its default.
    void LoadFile(const std::string& path);
    void Parse(const std::string& text);

    std::optional<std::string> Find(const std::string& key) const;
    std::string GetString(const std::string& key, const std::string& fallback) const;
    long long GetInt(const std::string& key, long long fallback) const;
    double GetDouble(const std::string& key, double fallback) const;
    bool GetBool(const std::string& key, bool fallback = false) const;

private:
    std::string m_EnvPrefix;
    std::map<std::string, std::string> m_Values;
};

std::string Trim(const std::string& text);
std::string ToLower(std::string text);
} // namespace standin
