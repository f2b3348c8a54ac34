/*
 * One configuration file held as a single text in m_Text, together with its path and a write time.
 * Lookups and edits name a section and a key.
 */
#pragma once

#include "nrv/String.h"
#include "nrv/Time.h"

// One game configuration file held whole in memory and edited by text search.
class IniDocument
{
public:
    // Stores the path only; m_Text and m_LastWriteTime keep their values.
    void SetPath(const nrv::String& path) { m_Path = path; }
    const nrv::String& GetPath() const { return m_Path; }
    bool Reload();
    bool Save();
    nrv::String GetString(const nrv::String& section, const nrv::String& key) const;
    bool GetBool(const nrv::String& section, const nrv::String& key) const;
    void SetString(const nrv::String& section, const nrv::String& key, const nrv::String& value);
    void SetBool(const nrv::String& section, const nrv::String& key, bool value);
    void SetInteger(const nrv::String& section, const nrv::String& key, int32_t value);
    void SetTime(const nrv::String& section, const nrv::String& key, nrv::Timestamp value);

    nrv::String m_Path;
    nrv::Timestamp m_LastWriteTime;
    nrv::String m_Text;
};
