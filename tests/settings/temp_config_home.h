/*
 * Gives one test its own XDG_CONFIG_HOME. The constructor creates a temporary folder, remembers
 * any earlier value of the variable and points the variable at the folder. The destructor puts the
 * earlier value back, or unsets the variable, and then deletes the folder with its content.
 * Folder() and File() name the settings folder and registry file beneath that root, which
 * WriteFile and ReadFile write and read as raw bytes.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// Points XDG_CONFIG_HOME at a fresh temporary folder for one test and restores it afterwards, so
// that no test ever touches the real settings of the user running it.
class TempConfigHome
{
public:
    TempConfigHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelm-settings-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the created path afterwards; on
        // failure the test is marked failed, but the variable is still set to the unchanged
        // pattern.
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_root = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_oldValue = old;
        setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }

    ~TempConfigHome()
    {
        if (m_oldValue)
            setenv("XDG_CONFIG_HOME", m_oldValue->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // A copy would restore the variable and remove the same folder a second time.
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path Folder() const { return m_root / "pelm-portable-server"; }
    std::filesystem::path File() const { return Folder() / "registry.reg"; }

    void WriteFile(std::string_view bytes) const
    {
        // The ofstream does not create missing folders, so they are made first; trunc drops any
        // earlier content of the file.
        std::filesystem::create_directories(Folder());
        std::ofstream out(File(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string ReadFile() const
    {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_oldValue;
};
