// The entry point of the window module (tovrin-qt.so), which a program loads only when it opens a window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "toolbox/WindowModule.h"
#include "toolbox/qt/QtBackend.h"

namespace
{

QtMessageHandler s_PreviousHandler = nullptr;
QByteArray s_LastWarning;

// Qt ends the process with abort() when it cannot reach a display server (a DISPLAY that names no server, a
// Wayland socket that is gone). Before that it has said why in a warning: that reason, and the way out.
void OnQtStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg)
            s_LastWarning = message.toLocal8Bit();
        if (s_PreviousHandler)
            s_PreviousHandler(type, context, message);
        return;
    }
    const QByteArray reason = s_LastWarning.isEmpty() ? message.toLocal8Bit() : s_LastWarning;
    std::fprintf(stderr,
                 "tovrin: the window cannot be opened: %s\n"
                 "Start it with --headless to run the launcher without a window.\n",
                 reason.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

extern "C" nrv::DialogBackend* TovrinCreateWindowBackend(int interfaceVersion, int* argc, char** argv,
                                                         char* error, unsigned errorSize)
{
    static_assert(std::is_same_v<decltype(&TovrinCreateWindowBackend), nrv::WindowModuleFactory>);
    if (interfaceVersion != nrv::e_WindowModuleInterface)
    {
        std::snprintf(error, errorSize, "the module was built for interface %d, the program uses %d",
                      nrv::e_WindowModuleInterface, interfaceVersion);
        return nullptr;
    }
    s_PreviousHandler = qInstallMessageHandler(&OnQtStartupMessage);
    auto* backend = new nrv::QtBackend(*argc, argv);
    qInstallMessageHandler(s_PreviousHandler);
    s_LastWarning.clear();
    return backend;
}
