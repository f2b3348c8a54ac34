#include "nrv/Application.h"

#include <cstdlib>

#include "nrv/EngineSettings.h"

namespace nrv
{

const String& Configuration::ResolveUserName()
{
    if (!m_UserName.empty())
        return m_UserName;
    m_UserName = ReadEngineSetting("UserName");
    // USERNAME is what Windows sets; a Linux login sets USER.
    for (const char* variable : {"USERNAME", "USER"})
    {
        if (!m_UserName.empty())
            break;
        const char* value = std::getenv(variable);
        if (value != nullptr)
            m_UserName = value;
    }
    return m_UserName;
}

} // namespace nrv
