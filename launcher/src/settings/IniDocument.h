#pragma once

#include "nrv/String.h"
#include "nrv/Time.h"

// One game configuration file held whole in memory and edited by text search. A value is changed by blanking
// the key's old definition lines and appending a fresh header and key line, so the game server, which lets a
// later definition win, reads the new value, and nothing else in the file is touched.
class IniDocument
{
public:
    void SetPath(const nrv::String& path) { m_Path = path; }
    // For a file that holds passwords: created for its owner only. An existing file keeps its mode.
    void SetOwnerOnly(bool ownerOnly) { m_OwnerOnly = ownerOnly; }
    const nrv::String& GetPath() const { return m_Path; }
    const nrv::String& GetText() const { return m_Text; }

    // Reads the file again when its last-write time changed. True only when the text was replaced by a
    // successful read; the text ends at the file's first zero byte.
    bool Reload();
    // Replaces the file atomically with the text. Refuses to write over an existing file whose content the
    // document does not hold (never read, the last read failed, or the text is not the whole file): that
    // would drop the server's other settings.
    bool Save();
    // True when the last Reload found the file but could not read it.
    bool HasReadFailed() const { return m_ReadFailed; }
    // Why the text is not the whole file (a zero byte, a UTF-16 or UTF-32 byte-order mark); empty when it is.
    const nrv::String& WhyNotWhole() const { return m_NotWhole; }
    // True while the file on disk is still the one our last Save wrote: nobody else has changed it since.
    bool IsOwnLastWrite() const;

    // The trimmed value of the first definition of key after the first header of section; empty when missing.
    nrv::String GetString(const nrv::String& section, const nrv::String& key) const;
    // True only for "True", "true" and "1".
    bool GetBool(const nrv::String& section, const nrv::String& key) const;
    void SetString(const nrv::String& section, const nrv::String& key, const nrv::String& value);
    void SetBool(const nrv::String& section, const nrv::String& key, bool value);
    void SetInteger(const nrv::String& section, const nrv::String& key, int32_t value);
    // Whole seconds of the value plus one day: the stored form of the window's times.
    void SetTime(const nrv::String& section, const nrv::String& key, nrv::Timestamp value);

    nrv::String m_Path;
    nrv::Timestamp m_LastWriteTime;
    nrv::String m_Text;
    bool m_ReadFailed = false;
    nrv::String m_NotWhole;
    // The file's write time right after our last successful Save; 0 before one.
    nrv::Timestamp m_SavedWriteTime;
    bool m_OwnerOnly = false;
};
