#pragma once

#include <cstdint>

#include "nrv/String.h"

// The diagnostics web service: "/ip.php" answers the caller's public address; "/tcp.php?port=N" and
// "/udp.php?port=N" make it reach back to the caller's port with "PING".

// The text shown when the external address cannot be learnt.
inline constexpr const char* c_UnknownExternalIp = "???.???.???.???";
// A request may take the connect time-out and a few seconds more, never longer: a service that accepts and
// then stays silent would otherwise hold the request for ever.
inline constexpr int32_t e_ServiceConnectTimeoutS = 15;
inline constexpr int32_t e_ServiceTotalTimeoutS = e_ServiceConnectTimeoutS + 5;

// The service's address from the per-user engine setting "WebServiceUrl", without a trailing '/'; empty when
// none is set.
nrv::String GetWebServiceUrl();

// The first 16 bytes of the "/ip.php" body, taken unchanged; c_UnknownExternalIp when the request fails or no
// service is set (then at once).
nrv::String FetchExternalIp(const nrv::String& serviceUrl, int32_t connectTimeoutS = e_ServiceConnectTimeoutS,
                            int32_t totalTimeoutS = e_ServiceTotalTimeoutS);

// Asks the service, on a "Port Checking Thread" of its own, to reach back to the port; the answer is not
// read. False when no service is set or no thread could be started. The program's end waits for such threads.
bool StartPortCheckRequest(const nrv::String& serviceUrl, const char* resource, uint32_t port);
// Waits at most timeoutMs for the port-check threads still running and joins those that have ended; true when
// none is left.
bool WaitForPortCheckRequests(uint32_t timeoutMs);
