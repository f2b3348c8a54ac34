// Renders the launcher's real window on an existing base folder (for example the demo's, with its server
// running) to a PNG file, without a display and without touching the server:
//   QT_QPA_PLATFORM=offscreen [QT_SCALE_FACTOR=1.5] render-launcher out.png BASEFOLDER [seconds [prefs.png]]
// With prefs.png, the Preferences menu's launcher settings dialog is rendered there too.
// Stop the base folder's own launcher first: one launcher per base folder.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "Tovrin.h"
#include "nrv/StringUtils.h"
#include "toolbox/qt/QtBackend.h"

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: render-launcher out.png BASEFOLDER [seconds]\n");
        return 2;
    }
    QApplication application(argc, argv);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 2;
    nrv::QtBackend backend(argc, argv);
    nrv::MessageBoxScript boxes; // every box answered as nobody is there: No, OK
    backend.SetMessageBoxScript(&boxes);
    Tovrin launcher;
    launcher.m_BaseFolder = nrv::StringUtils::EnsureTrailingSeparator(argv[2], '/');
    launcher.SetWindowBackend(&backend);
    if (!launcher.StartUp())
    {
        for (const nrv::MessageBoxRecord& box : boxes.GetHistory())
            std::fprintf(stderr, "render-launcher: %s\n", box.m_Text.c_str());
        return 1;
    }
    launcher.CreateMainWindow();
    backend.GetWidget(0)->show();
    QTimer::singleShot(seconds * 1000, &application,
                       [] { QCoreApplication::exit(0); }); // quit() would ask to close the window
    QApplication::exec();
    launcher.RefreshWindow();
    if (!backend.RenderToPng(argv[1]))
    {
        std::fprintf(stderr, "render-launcher: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", argv[1]);
    if (argc > 4)
    {
        nrv::FormDialogSpec form = launcher.BuildLauncherSettingsForm();
        if (!backend.RenderFormToPng(form, argv[4]))
        {
            std::fprintf(stderr, "render-launcher: could not write %s\n", argv[4]);
            return 1;
        }
        std::printf("%s\n", argv[4]);
    }
    return 0;
}
