// The menu's commands on the headless window.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Menu.h"
#include "WindowLauncher.h"
#include "nrv/EngineSettings.h"
#include "nrv/Paths.h"

namespace
{

class Menu : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Test.Start()); }

    // Returns a reference to the live history, so each call sees boxes added since.
    const std::vector<nrv::MessageBoxRecord>& Boxes()
    {
        return m_Test.m_Window.GetMessageBoxes().GetHistory();
    }

    ConfigHome m_Config;
    ScratchFolder m_Base;
    WindowLauncher m_Test{m_Base.Path()};
};

TEST_F(Menu, ExitAsksAndEndsOnlyOnYes)
{
    // The answer is queued before the command that asks. No leaves the exit code at -1.
    m_Test.m_Window.GetMessageBoxes().QueueAnswer(IDNO);
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_EXIT));
    EXPECT_EQ(m_Test.m_ExitCode, -1);
    m_Test.m_Window.GetMessageBoxes().QueueAnswer(IDYES);
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_EXIT));
    EXPECT_EQ(m_Test.m_ExitCode, 0);
    // Two boxes, one per choice; the second carries the question text and type checked below.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].m_Text, "Are you sure you want to close the Tovrin?");
    EXPECT_EQ(Boxes()[1].m_Type, MB_ICONQUESTION | MB_YESNO);
}

TEST_F(Menu, DocumentationOpensTheReadmeBesideTheProgramUnlessAnAddressIsSet)
{
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_DOCUMENTATION));
    // The setting is read again at each choice, so the second choice opens the written address.
    ASSERT_TRUE(nrv::WriteEngineSetting("DocumentationUrl", "https://docs.example.org/dedicated-servers"));
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_DOCUMENTATION));
    const std::vector<nrv::String>& urls = m_Test.m_Window.GetOpenedUrls();
    ASSERT_EQ(urls.size(), 2u);
    const std::string folder = nrv::StringUtils::GetDirectoryPart(nrv::GetModuleFilePath());
    EXPECT_EQ(urls[0], "file://" + folder + "/README.md");
    EXPECT_EQ(urls[1], "https://docs.example.org/dedicated-servers");
    // Opening a URL shows no box in either case.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Menu, SupportForumOpensTheSetAddressOrSaysHowToSetIt)
{
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_SUPPORT_FORUM));
    // Without the setting, nothing opens. An information box names the key and the settings file's
    // path instead.
    EXPECT_TRUE(m_Test.m_Window.GetOpenedUrls().empty());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].m_Type, MB_ICONINFORMATION);
    EXPECT_NE(Boxes()[0].m_Text.find("SupportForumUrl="), std::string::npos) << Boxes()[0].m_Text;
    EXPECT_NE(Boxes()[0].m_Text.find(nrv::GetEngineSettingsPath()), std::string::npos) << Boxes()[0].m_Text;

    ASSERT_TRUE(nrv::WriteEngineSetting("SupportForumUrl", "https://forum.example.org/c/dedicated-servers"));
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_SUPPORT_FORUM));
    EXPECT_EQ(m_Test.m_Window.GetOpenedUrls(),
              std::vector<nrv::String>{"https://forum.example.org/c/dedicated-servers"});
    // Once the address is set, it opens and no further box appears.
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(Menu, AboutNamesMakerAndProgramThenTheCredit)
{
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_ABOUT));
    ASSERT_EQ(Boxes().size(), 1u);
    // The text uses "\r\n" as its line break.
    EXPECT_EQ(Boxes()[0].m_Text, "Halvex Tovrin\r\nCreated by Halvex, 2026");
    EXPECT_EQ(Boxes()[0].m_Type, MB_ICONINFORMATION);
    EXPECT_EQ(Boxes()[0].m_Caption, "Vorlund - Tovrin 1.0.17");
}

TEST(DocumentationAddress, PathBytesThatWouldEndOrSplitThePathAreEncoded)
{
    // Space, '#', '?' and '%' become %20, %23, %3F and %25. Each byte above 0x7F becomes %XX in
    // upper-case hex, while '/', '~', '_', '-' and '.' are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tovrin/README.md", "file:///opt/tovrin/README.md"},
        {"/opt/My Games/a#b?c%d/README.md", "file:///opt/My%20Games/a%23b%3Fc%25d/README.md"},
        {"/srv/\xc3\xa9t\xc3\xa9/x~_-.md", "file:///srv/%C3%A9t%C3%A9/x~_-.md"},
    };
    for (const auto& [path, url] : cases)
        EXPECT_EQ(ToFileUrl(path), url);
}

} // namespace
