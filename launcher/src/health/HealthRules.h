#pragma once

#include <cstdint>

#include "nrv/Time.h"

// The health check's settings, [Health] in Tovrin.ini.
struct HealthSettings
{
    bool m_RestartUnresponsive = false;
    int32_t m_GraceMinutes = 10;
    int32_t m_UnresponsiveMinutes = 5;
    int32_t m_PostponeRestartMaxMinutes = 0;
};

// The instant from which a running server counts as hung: UnresponsiveMinutes after its last answer, never
// inside the grace after it was first seen; a server that never answered counts from the grace's end.
nrv::Timestamp GetUnresponsiveInstant(nrv::Timestamp seenSince, nrv::Timestamp lastAnswer,
                                      nrv::TimeSpan grace, nrv::TimeSpan unresponsive);
