#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Tovrin.h"
#include "toolbox/DialogBackend.h"
#include "toolbox/ScriptedAnswers.h"

// Plays the operator on one backend: the same scenarios run on the headless window and on the Qt window.
class WindowDriver
{
public:
    virtual ~WindowDriver() = default;
    virtual nrv::DialogBackend& Backend() = 0;
    // Replaces the text of an edit field as typing does: the field reports each change.
    virtual void Type(int32_t id, const std::string& text) = 0;
    // A button, box, radio button or the version line.
    virtual void Click(int32_t id) = 0;
    virtual void SelectEntry(int32_t id, int32_t index) = 0;
    virtual void EditPickerTime(int32_t id, uint64_t msOfDay) = 0;
    // Asks the window to close, as its close button does.
    virtual void RequestClose() = 0;
    virtual void DispatchTimer(int32_t timerId) = 0;
    virtual nrv::MessageBoxScript& Boxes() = 0;
    virtual nrv::ChooserScript& Folders() = 0;
    virtual nrv::ChooserScript& Files() = 0;
    // The paths shown in the file manager so far.
    virtual std::vector<std::string> ShownPaths() = 0;
    // Called once the window is open.
    virtual void Opened(Tovrin&) {}
};

// A backend by name, for the tests' names.
struct DriverFactory
{
    const char* m_Name;
    std::unique_ptr<WindowDriver> (*m_Make)();

    friend void PrintTo(const DriverFactory& factory, std::ostream* out) { *out << factory.m_Name; }
};
std::unique_ptr<WindowDriver> MakeHeadlessDriver();

// A launcher on a fresh base folder with its window on the driver's backend.
class WindowTest : public testing::TestWithParam<DriverFactory>
{
protected:
    WindowTest();
    ~WindowTest() override;

    // The three INI files before the window opens (empty text: no file).
    void WriteSettings(const std::string& engine, const std::string& serverSettings, const std::string& game);
    // Settings that pass every check: the window opens without unsaved changes.
    void WriteValidSettings();
    // Start-up and the window, as the launcher's own start runs them.
    void Open();
    std::string ConfigPath(const std::string& name) const;
    std::string ReadFile(const std::string& path) const;

    std::filesystem::path m_Base;
    std::unique_ptr<WindowDriver> m_Driver;
    Tovrin m_Launcher;
    int m_ExitCode = -1;
};
