#pragma once

// What every harness shares: the invariant check, and block lengths drawn from a hash of the
// input, so that the same input is always cut the same way and every mutation also moves the cuts.
//
// The harnesses live in headers as inline functions Fuzz<Name>(data, size): the libFuzzer
// programs (fuzz/fuzz_main.cpp) and the corpus replay test (tests/fuzz/) run the same code.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelm_fuzz
{

// Called when an invariant does not hold. Null: print the failure and abort, which is what
// libFuzzer reports as a crash and saves the input for. The replay test installs a handler that
// throws, so that one bad corpus file fails one test and names the file.
using FailureHandler = void (*)(const std::string& message);
inline FailureHandler g_failureHandler = nullptr;

[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const std::string& detail)
{
    std::string message = std::string(file) + ":" + std::to_string(line) + ": invariant failed: " + condition;
    if (!detail.empty())
        message += " (" + detail + ")";
    if (g_failureHandler != nullptr)
        g_failureHandler(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

} // namespace pelm_fuzz

#define PELM_FUZZ_CHECK(condition)                                                                           \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
            ::pelm_fuzz::Fail(__FILE__, __LINE__, #condition, std::string());                                \
    } while (false)

#define PELM_FUZZ_CHECK_MSG(condition, detail)                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
            ::pelm_fuzz::Fail(__FILE__, __LINE__, #condition, (detail));                                     \
    } while (false)

namespace pelm_fuzz
{

// Numbers drawn from a seed taken off the front of the input (xorshift: cheap and, for a given
// input, always the same sequence, so a saved crash input replays exactly).
class SplitSource
{
public:
    explicit SplitSource(uint32_t seed) : m_state(seed * 2654435761u + 0x9E3779B9u) {}

    uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

    // A block length in [1, max]: mostly small, so that cuts fall inside tokens, between CR and
    // LF and right after a head; sometimes as large as a whole read.
    size_t BlockLength(size_t max)
    {
        const uint32_t r = Next();
        size_t length = 1;
        switch (r & 3)
        {
        case 0:
            length = 1;
            break;
        case 1:
            length = 1 + (r >> 2) % 8;
            break;
        case 2:
            length = 1 + (r >> 2) % 64;
            break;
        default:
            length = 1 + (r >> 2) % 1024;
            break;
        }
        return length < max ? length : max;
    }

private:
    uint32_t m_state;
};

// A seed drawn from the whole input (FNV-1a), so that corpus files stay plain text and every
// change the fuzzer makes also moves the cuts.
inline uint32_t InputSeed(const uint8_t* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

} // namespace pelm_fuzz
