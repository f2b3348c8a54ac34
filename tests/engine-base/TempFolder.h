/*
 * Test fixture giving each test its own new folder under TMPDIR, or /tmp when that is unset or
 * empty, and deleting the whole tree afterwards. Files are named relative to the folder, and
 * WriteText creates missing parent folders before writing.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "nrv/Paths.h"

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nrv-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // m_Root ends in a slash so PathOf can join by plain concatenation.
        m_Root = pattern + "/";
    }
    void TearDown() override { nrv::DeleteDirectoryTree(m_Root); }

    std::string PathOf(const std::string& relative) const { return m_Root + relative; }

    void WriteText(const std::string& relative, const std::string& text) const
    {
        nrv::CreateDirectoryPath(nrv::ExtractDirectory(PathOf(relative)));
        std::ofstream(PathOf(relative), std::ios::binary) << text;
    }

    std::string ReadText(const std::string& relative) const
    {
        std::ifstream in(PathOf(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_Root;
};
