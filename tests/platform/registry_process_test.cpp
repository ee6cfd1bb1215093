// Crash safety and concurrency of the key-tree file, with real child processes (fork).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_file.h"
#include "settings/temp_config_home.h"

namespace
{

constexpr const char16_t* kKey = u"Software\\Crash";
constexpr std::u16string_view kFullKey = u"HKEY_CURRENT_USER\\Software\\Crash";

std::vector<uint8_t> Padding()
{
    // Large enough that a write takes a while, so that many kills land inside one.
    std::vector<uint8_t> padding(512 * 1024);
    for (size_t i = 0; i < padding.size(); ++i)
        padding[i] = static_cast<uint8_t>(i * 7);
    return padding;
}

std::string ExpectedFile(const std::vector<uint8_t>& padding, uint32_t counter)
{
    IDvRegTree tree;
    IDvRegKeyRecord& key = tree.CreateKey(kFullKey);
    IDvRegTree::SetValue(key, u"Padding", REG_BINARY, padding.data(), padding.size());
    const uint8_t bytes[4] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                              static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
    IDvRegTree::SetValue(key, u"Counter", REG_DWORD, bytes, 4);
    return tree.Serialize();
}

// The child's part: writes Counter = first, first + 1, ... and reports each completed write with
// one byte on ackFd, until it is killed. Never returns.
[[noreturn]] void WriteCountersUntilKilled(int ackFd, uint32_t first)
{
    IDvRegKey key;
    if (key.OpenForWriting(kKey) != kRegSuccess)
        _exit(3);
    for (uint32_t n = first; n < first + 100000; ++n)
    {
        if (DvRegSetValue(key.Get(), u"Counter", REG_DWORD, &n, 4) != kRegSuccess)
            _exit(4);
        const char ack = 1;
        if (write(ackFd, &ack, 1) != 1)
            _exit(5);
    }
    _exit(0);
}

// The child's part: waits until goFd reaches its end, then writes count values named prefix0,
// prefix1, ... each through a key opened and closed for that one write, as the program does.
[[noreturn]] void WriteOwnValues(int goFd, char16_t prefix, uint32_t count)
{
    char ignored;
    while (read(goFd, &ignored, 1) > 0)
    {
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const std::u16string name =
            prefix + std::u16string(u"_") + std::u16string(1, static_cast<char16_t>(u'A' + i));
        IDvRegKey key;
        if (key.OpenForWriting(kKey) != kRegSuccess)
            _exit(3);
        const uint32_t value = static_cast<uint32_t>(prefix) * 1000 + i;
        if (DvRegSetValue(key.Get(), name.c_str(), REG_DWORD, &value, 4) != kRegSuccess)
            _exit(4);
        if (DvRegSetValue(key.Get(), u"Shared", REG_DWORD, &value, 4) != kRegSuccess)
            _exit(5);
    }
    _exit(0);
}

struct FileState
{
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;

    bool operator!=(const FileState& other) const
    {
        return exists != other.exists || inode != other.inode || size != other.size ||
               modifiedNs != other.modifiedNs;
    }
};

FileState StateOf(const std::filesystem::path& path)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {true, info.st_ino, info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

uint32_t CounterInFile(const std::string& text)
{
    const std::string marker = "\"Counter\"=dword:";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return 0;
    return static_cast<uint32_t>(std::stoul(text.substr(at + marker.size(), 8), nullptr, 16));
}

class RegistryProcessTest : public ::testing::Test
{
protected:
    TempConfigHome m_home;
};

TEST_F(RegistryProcessTest, WriterKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    const std::vector<uint8_t> padding = Padding();
    {
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForWriting(kKey));
        ASSERT_EQ(kRegSuccess, DvRegSetValue(key.Get(), u"Padding", REG_BINARY, padding.data(),
                                             static_cast<uint32_t>(padding.size())));
        const uint32_t zero = 0;
        ASSERT_EQ(kRegSuccess, DvRegSetValue(key.Get(), u"Counter", REG_DWORD, &zero, 4));
    }
    ASSERT_EQ(ExpectedFile(padding, 0), m_home.ReadFile());

    // Three ways to pick the moment of the kill, taken in turn: right after an acknowledged write
    // (the next one is then reading the file under the lock); as soon as a temporary file appears
    // or the file itself changes; and once a temporary file holds half of the new text (writing
    // or syncing it) or the file itself changes. Waiting for these is bounded: after 100 more
    // completed writes without seeing them the child is killed anyway.
    const std::filesystem::path temporary = m_home.Folder() / "registry.reg.tmp";
    const off_t halfFile = static_cast<off_t>(ExpectedFile(padding, 0).size() / 2);
    constexpr int kRounds = 50;
    int killedDuringWrite = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(temporary);
        const uint32_t first = static_cast<uint32_t>(round + 1) * 1000000;
        int acks[2];
        ASSERT_EQ(0, pipe(acks));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(acks[0]);
            WriteCountersUntilKilled(acks[1], first);
        }
        close(acks[1]);

        const int wanted = 1 + round % 2;
        int acked = 0;
        char ack;
        while (acked < wanted && read(acks[0], &ack, 1) == 1)
            ++acked;
        bool childAlive = true;
        int status = 0;
        if (round % 3 != 0)
        {
            ASSERT_EQ(0, fcntl(acks[0], F_SETFL, O_NONBLOCK));
            const off_t minimum = round % 3 == 1 ? 0 : halfFile;
            const FileState before = StateOf(m_home.File());
            for (int extra = 0; extra < 100;)
            {
                struct stat info
                {
                };
                if (stat(temporary.c_str(), &info) == 0 && info.st_size >= minimum)
                    break;
                if (StateOf(m_home.File()) != before)
                    break;
                if (read(acks[0], &ack, 1) == 1)
                {
                    ++acked;
                    ++extra;
                }
                if (waitpid(child, &status, WNOHANG) == child)
                {
                    childAlive = false;
                    break;
                }
            }
        }
        if (childAlive)
        {
            kill(child, SIGKILL);
            ASSERT_EQ(child, waitpid(child, &status, 0));
        }
        close(acks[0]);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the writer failed by itself, exit status " << WEXITSTATUS(status);
        ASSERT_GE(acked, wanted);
        if (std::filesystem::exists(temporary))
            ++killedDuringWrite;

        // Complete file, with a counter no older than the last acknowledged write.
        const std::string text = m_home.ReadFile();
        const uint32_t counter = CounterInFile(text);
        ASSERT_GE(counter, first + static_cast<uint32_t>(acked) - 1);
        ASSERT_LT(counter, first + 100000);
        ASSERT_TRUE(text == ExpectedFile(padding, counter))
            << "torn or altered file of " << text.size() << " bytes after the kill";
    }
    std::cout << "[ note     ] " << killedDuringWrite << " of " << kRounds
              << " kills landed while the temporary file existed\n";
    RecordProperty("KillsDuringWrite", killedDuringWrite);

    // A temporary file left by a killed writer does not disturb the next one.
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForWriting(kKey));
    const uint32_t last = 7;
    ASSERT_EQ(kRegSuccess, DvRegSetValue(key.Get(), u"Counter", REG_DWORD, &last, 4));
    EXPECT_EQ(ExpectedFile(padding, 7), m_home.ReadFile());
    EXPECT_FALSE(std::filesystem::exists(m_home.Folder() / "registry.reg.tmp"));
}

TEST_F(RegistryProcessTest, TwoProcessesWritingAtOnceLoseNeither)
{
    constexpr uint32_t kCount = 25;
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t children[2];
    const char16_t prefixes[2] = {u'P', u'Q'};
    for (int i = 0; i < 2; ++i)
    {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0)
        {
            close(go[1]);
            WriteOwnValues(go[0], prefixes[i], kCount);
        }
    }
    // Closing the write end releases both children at once.
    close(go[0]);
    close(go[1]);
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }

    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForReading(kKey));
    for (char16_t prefix : prefixes)
    {
        for (uint32_t i = 0; i < kCount; ++i)
        {
            const std::u16string name =
                prefix + std::u16string(u"_") + std::u16string(1, static_cast<char16_t>(u'A' + i));
            SCOPED_TRACE(::testing::PrintToString(name));
            uint32_t value = 0;
            uint32_t size = 4;
            ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), name.c_str(), nullptr, &value, &size));
            EXPECT_EQ(static_cast<uint32_t>(prefix) * 1000 + i, value);
        }
    }
    uint32_t shared = 0;
    uint32_t size = 4;
    ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), u"Shared", nullptr, &shared, &size));
    EXPECT_TRUE(shared == u'P' * 1000 + kCount - 1 || shared == u'Q' * 1000 + kCount - 1)
        << "the last write of one of the two wins, got " << shared;
}

} // namespace
