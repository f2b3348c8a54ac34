// The supervisor's start, stop and restart tests, run against the stand-in game server.
#include "StandinServer.h"
#include "SupervisorTest.h"

INSTANTIATE_TEST_SUITE_P(Servers, SupervisorTest,
                         ::testing::Values(ServerKind{"StandinServer", &InstallStandinServer}),
                         ServerKindName);
