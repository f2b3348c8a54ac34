#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

// Helpers shared by the fuzz targets. An input is often a few short lines of parameters followed by the text
// under test, so the seeds stay readable and hand-made.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size) : m_Rest(reinterpret_cast<const char*>(data), size) {}

    // The next line without its LF (and without a CR before it); the rest of the input when no LF is left.
    std::string_view Line()
    {
        size_t end = m_Rest.find('\n');
        std::string_view line = m_Rest.substr(0, end);
        m_Rest = end == std::string_view::npos ? std::string_view() : m_Rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }
    std::string_view Rest() const { return m_Rest; }

private:
    std::string_view m_Rest;
};

// Stops the run with a message libFuzzer records as a crash: a broken promise of the code under test.
#define FUZZ_CHECK(condition)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "%s(%d): check failed: %s\n", __FILE__, __LINE__, #condition);              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// A folder of this process's own for files the code under test reads and writes; in memory where possible,
// and removed at exit.
inline const std::string& FuzzScratchFolder()
{
    static const std::string folder = []
    {
        const char* base = access("/dev/shm", W_OK) == 0
                               ? "/dev/shm"
                               : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string pattern = std::string(base) + "/tovrin-fuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string made = pattern;
        std::atexit(
            []
            {
                std::error_code error;
                std::filesystem::remove_all(made, error);
            });
        return pattern;
    }();
    return folder;
}

inline void WriteRawFile(const std::string& path, std::string_view bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() || bytes.empty());
    FUZZ_CHECK(std::fclose(file) == 0);
}

inline std::string ReadRawFile(const std::string& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}
