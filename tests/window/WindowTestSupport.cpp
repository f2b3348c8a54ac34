/*
 * Runs window tests against a headless dialog backend. HeadlessDriver forwards each simulated user
 * action to an nrv::HeadlessBackend and records any refused action as a non-fatal failure.
 * WindowTest is a parameterized fixture. It creates a fresh temporary base folder, builds the
 * driver through the parameter's factory, and points the launcher at that folder and backend,
 * capturing the exit code instead of exiting. Tests write settings files under the launcher's
 * saved folder before calling Open. Open starts the launcher, creates the main window and only
 * then tells the driver the window is open. The destructor deletes the whole base folder.
 */
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "WindowDriver.h"
#include "nrv/StringUtils.h"
#include "toolbox/HeadlessBackend.h"

namespace
{

class HeadlessDriver : public WindowDriver
{
public:
    nrv::DialogBackend& Backend() override { return m_Window; }
    void Type(int32_t id, const std::string& text) override
    {
        // EXPECT rather than ASSERT, so a refused action is recorded with the control id in the
        // message and the test goes on.
        EXPECT_TRUE(m_Window.TypeText(id, text)) << id;
    }
    void Click(int32_t id) override { EXPECT_TRUE(m_Window.Click(id)) << id; }
    void SelectEntry(int32_t id, int32_t index) override
    {
        EXPECT_TRUE(m_Window.SelectComboEntry(id, index));
    }
    void EditPickerTime(int32_t id, uint64_t msOfDay) override
    {
        EXPECT_TRUE(m_Window.EditPickerTime(id, msOfDay));
    }
    void RequestClose() override { m_Window.RequestClose(); }
    void DispatchTimer(int32_t timerId) override { m_Window.DispatchTimer(timerId); }
    nrv::MessageBoxScript& Boxes() override { return m_Window.GetMessageBoxes(); }
    nrv::ChooserScript& Folders() override { return m_Window.GetFolderChooser(); }
    nrv::ChooserScript& Files() override { return m_Window.GetFileChooser(); }
    std::vector<std::string> ShownPaths() override
    {
        // Builds a new vector from the backend's list, so later window activity does not change
        // what the caller holds.
        return {m_Window.GetShownPaths().begin(), m_Window.GetShownPaths().end()};
    }

    nrv::HeadlessBackend m_Window;
};

} // namespace

std::unique_ptr<WindowDriver> MakeHeadlessDriver()
{
    return std::make_unique<HeadlessDriver>();
}

WindowTest::WindowTest()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-window-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder, so
    // each test gets its own base.
    m_Base = mkdtemp(pattern.data());
    m_Driver = GetParam().m_Make();
    m_Launcher.m_BaseFolder = nrv::StringUtils::EnsureTrailingSeparator(m_Base.string(), '/');
    // The launcher reports its exit code into m_ExitCode instead of ending the test process.
    m_Launcher.m_ExitProcess = [this](int code) { m_ExitCode = code; };
    m_Launcher.SetWindowBackend(&m_Driver->Backend());
    m_Launcher.FixInstallationLayout();
}

WindowTest::~WindowTest()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_Base, ignored);
}

std::string WindowTest::ConfigPath(const std::string& name) const
{
    return std::string(m_Launcher.m_SavedFolder) + "Config/WindowsServer/" + name;
}

void WindowTest::WriteSettings(const std::string& engine, const std::string& serverSettings,
                               const std::string& game)
{
    // ConfigPath("") yields the config folder itself, so this creates the folder that holds all
    // three files.
    std::filesystem::create_directories(ConfigPath(""));
    const std::pair<const char*, const std::string*> files[] = {
        {"Engine.ini", &engine}, {"ServerSettings.ini", &serverSettings}, {"Game.ini", &game}};
    for (const auto& [name, text] : files)
        if (!text->empty())
            std::ofstream(ConfigPath(name), std::ios::binary) << *text;
}

void WindowTest::WriteValidSettings()
{
    WriteSettings("[OnlineSubsystem]\r\nServerName=Tovrin test server\r\n",
                  "[ServerSettings]\r\nAdminPassword=admin-password\r\nTovrinSteamCMDDisabled=True\r\n",
                  "[RconPlugin]\r\nRconEnabled=False\r\n");
}

void WindowTest::Open()
{
    ASSERT_TRUE(m_Launcher.StartUp());
    m_Launcher.CreateMainWindow();
    m_Driver->Opened(m_Launcher);
}

std::string WindowTest::ReadFile(const std::string& path) const
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
