// Runs every harness of fuzz/ over every file of its corpus, so that each input the corpus holds
// (seeds and the reproducers of fixed findings) keeps passing in the ordinary test run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_harnesses.h"

namespace
{

struct Harness
{
    const char* name; // the folder under fuzz/corpus/
    int (*function)(const uint8_t*, size_t);
};

const Harness kHarnesses[] = {
    {"head_reader", pelm_fuzz::FuzzHeadReader},
    {"query_string", pelm_fuzz::FuzzQueryString},
    {"xml", pelm_fuzz::FuzzXml},
    {"virtual_paths", pelm_fuzz::FuzzVirtualPaths},
    {"registry_file", pelm_fuzz::FuzzRegistryFile},
    {"range", pelm_fuzz::FuzzRange},
};

void PrintTo(const Harness& harness, std::ostream* os)
{
    *os << harness.name;
}

std::filesystem::path CorpusFolder(const char* harness)
{
    // PELM_TEST_DATA_DIR is <source>/tests/data, which need not exist.
    return std::filesystem::path(PELM_TEST_DATA_DIR).parent_path().parent_path() / "fuzz" / "corpus" /
           harness;
}

std::vector<std::filesystem::path> CorpusFiles(const char* harness)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusFolder(harness)))
    {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct InvariantFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class CorpusReplay : public testing::TestWithParam<Harness>
{
protected:
    void SetUp() override
    {
        pelm_fuzz::g_failureHandler = [](const std::string& message) { throw InvariantFailure(message); };
    }
    void TearDown() override { pelm_fuzz::g_failureHandler = nullptr; }
};

TEST_P(CorpusReplay, EveryFileKeepsTheInvariants)
{
    const Harness& harness = GetParam();
    const std::vector<std::filesystem::path> files = CorpusFiles(harness.name);
    ASSERT_FALSE(files.empty()) << CorpusFolder(harness.name);
    for (const std::filesystem::path& file : files)
    {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = ReadAll(file);
        try
        {
            EXPECT_EQ(harness.function(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        }
        catch (const InvariantFailure& failure)
        {
            ADD_FAILURE() << failure.what();
        }
    }
}

// The check itself must be able to fail: a broken invariant reaches the test as a failure.
TEST_F(CorpusReplay, BrokenInvariantIsReported)
{
    EXPECT_THROW(PELM_FUZZ_CHECK(1 + 1 == 3), InvariantFailure);
}

INSTANTIATE_TEST_SUITE_P(Harnesses, CorpusReplay, testing::ValuesIn(kHarnesses),
                         [](const testing::TestParamInfo<Harness>& info)
                         { return std::string(info.param.name); });

} // namespace
