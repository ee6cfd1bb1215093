#pragma once

// A desktop trash of the test process's own, so that no test ever touches the user's real trash.
//
// GIO reads HOME and XDG_DATA_HOME once, at its first use in the process, and uses the home trash
// ($XDG_DATA_HOME/Trash) for items on the volume of $HOME. TestTrash() points both at a fresh
// temporary folder before anything in the process asks GIO, and makes every later call check that
// GIO still agrees: a test that finds GIO looking elsewhere fails instead of deleting into the real
// trash. Temporary folders made next to it (under the same temporary folder) share its volume, so
// their items go to this trash.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pelmtest
{
class TestTrashHome
{
public:
    TestTrashHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelm-trash-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_home = pattern;
        m_data = m_home + "/data";
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
    }
    ~TestTrashHome()
    {
        std::error_code ignored;
        if (!m_home.empty())
            std::filesystem::remove_all(m_home, ignored);
    }
    TestTrashHome(const TestTrashHome&) = delete;
    TestTrashHome& operator=(const TestTrashHome&) = delete;

    // True when GIO uses this trash (its cached folders are the ones set above).
    bool InUse() const
    {
        return !m_home.empty() && m_data == g_get_user_data_dir() && m_home == g_get_home_dir();
    }
    std::string Files() const { return m_data + "/Trash/files"; }
    std::string Info() const { return m_data + "/Trash/info"; }

    // The name in Trash/files of the item that was at originalPath, found through the "Path="
    // line of its .trashinfo; empty when there is none.
    std::string TrashedName(const std::string& originalPath) const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Info(), error))
        {
            const std::string file = entry.path().filename().string();
            const std::string suffix = ".trashinfo";
            if (file.size() <= suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            const std::string text = content.str();
            if (text.rfind("[Trash Info]\n", 0) != 0 || text.find("\nDeletionDate=") == std::string::npos)
                continue;
            const size_t at = text.find("\nPath=");
            if (at == std::string::npos)
                continue;
            const size_t end = text.find('\n', at + 6);
            if (Unescape(text.substr(at + 6, end - at - 6)) == originalPath)
                return file.substr(0, file.size() - suffix.size());
        }
        return {};
    }

    // The item that was at originalPath lies in the trash with its .trashinfo.
    bool HoldsTrashed(const std::string& originalPath) const
    {
        const std::string name = TrashedName(originalPath);
        std::error_code error;
        return !name.empty() && std::filesystem::symlink_status(Files() + "/" + name, error).type() !=
                                    std::filesystem::file_type::not_found;
    }

private:
    // The .trashinfo "Path" value is a URI-escaped byte string.
    static std::string Unescape(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '%' && i + 2 < text.size())
            {
                out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            }
            else
            {
                out.push_back(text[i]);
            }
        }
        return out;
    }

    std::string m_home;
    std::string m_data;
};

// The process's test trash, made at the first call (before GIO is first used, as long as every test
// that deletes calls this first).
inline TestTrashHome& TestTrash()
{
    static TestTrashHome trash;
    return trash;
}
} // namespace pelmtest
