#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The launcher's own settings file, Tovrin.ini in the base folder: "[Section]" headers and "Key=Value" lines.
// Every line is held as it stands, so comments and the keys of a later version survive a save by this one; a
// set value replaces its key's line in place. Section and key names compare without letter case, as the
// game's INI files do.
class LauncherIni
{
public:
    // "Tovrin.ini" in the base folder (which ends with '/').
    static std::string PathIn(const std::string& baseFolder);

    // Reads the file. A missing file is an empty one; a file that another user could change, or one that
    // cannot be read, is refused: false, the old lines stay, and GetError says why in a sentence.
    bool Load(const std::string& path);
    // Writes the lines atomically, readable by the owner only (later sections hold secrets).
    bool Save();
    const std::string& GetPath() const { return m_Path; }
    const std::string& GetError() const { return m_Error; }

    // The trimmed value of the key's first line in the section's first block; false when there is none.
    bool Find(std::string_view section, std::string_view key, std::string& value) const;
    std::string GetText(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    // A value that does not parse, or lies outside [least, most], logs a line that names the file, the
    // section and the key, and gives the fallback.
    int32_t GetInteger(std::string_view section, std::string_view key, int32_t fallback, int32_t least,
                       int32_t most) const;
    // "true"/"false", "1"/"0", "yes"/"no", "on"/"off", any letter case.
    bool GetBool(std::string_view section, std::string_view key, bool fallback) const;

    // Replaces the key's line, or adds one at the end of the section (made when missing).
    void Set(std::string_view section, std::string_view key, std::string_view value);
    void SetInteger(std::string_view section, std::string_view key, int64_t value);
    void SetBool(std::string_view section, std::string_view key, bool value);
    // Drops a section's header and lines (a hook the operator removed).
    void RemoveSection(std::string_view section);
    // The names of the sections in file order, as written.
    std::vector<std::string> GetSections() const;
    // The whole text as it would be saved.
    std::string GetContent() const;
    // Replaces the lines with a text (either line ending); for tests and the settings dialog.
    void SetContent(std::string_view text);

private:
    // Index of the section's header line; npos when missing.
    size_t FindHeader(std::string_view section) const;
    // Index of the key's line in the section that starts after header; npos when missing.
    size_t FindKeyLine(size_t header, std::string_view key) const;
    size_t SectionEnd(size_t header) const;

    std::string m_Path;
    std::string m_Error;
    std::vector<std::string> m_Lines;
};

// Parses a launcher setting's yes/no text; false when it is neither.
bool ParseLauncherBool(std::string_view text, bool& value);
