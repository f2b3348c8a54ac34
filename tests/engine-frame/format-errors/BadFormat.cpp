// Each BAD_CASE holds one format that does not match its arguments; the build of every case must fail.
#include <string>

#include "nrv/Assert.h"
#include "nrv/Log.h"

int main()
{
    const std::string text = "x";
#if BAD_CASE == 1
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "port %d", text);
#elif BAD_CASE == 2
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s and %s", "one");
#elif BAD_CASE == 3
    nrv::AssertFailedMessage("x", __FILE__, __LINE__, "%s", 7);
#elif BAD_CASE == 4
    nrv::DebugOutput("%d", 7, 8);
#endif
    return 0;
}
