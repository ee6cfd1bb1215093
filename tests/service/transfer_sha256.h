/*
 * Computes a SHA-256 digest of a stream fed in pieces of any size. Update keeps a partial 64-byte
 * block in m_block and passes each complete block to Blocks, which advances the eight-word m_state
 * through either the x86 SHA instructions or PortableBlock. HexDigest pads the stream by feeding
 * the tail through Update itself, prints m_state and resets. Both round paths update the same
 * m_state in the same memory order, so useExtensions can be changed between calls and the digest
 * must come out the same.
 */
#pragma once

// SHA-256 (FIPS 180-4) for comparing large transfers without holding them in memory. Uses the
// x86 SHA extensions when the processor has them (about ten times faster, which keeps the
// 1 GiB tests short), and the portable rounds otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define PELM_TEST_SHA_NI 1
#endif

namespace transfer_test
{
class Sha256
{
public:
    Sha256() { Reset(); }

    // Called by the constructor and by HexDigest, so each digest starts from the same eight words
    // with nothing buffered.
    void Reset()
    {
        static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(m_state, kInit, sizeof m_state);
        m_pending = 0;
        m_total = 0;
    }

    void Update(const void* data, size_t length)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Counts every byte given, including HexDigest's own padding; HexDigest reads the total
        // before adding that padding.
        m_total += length;
        // A block left partial by an earlier call is completed first. Example: m_pending 60,
        // length 10: take is 4, the block is hashed, and 6 bytes go on to the steps below. With
        // length 3 the bytes are only buffered and m_pending becomes 63.
        if (m_pending > 0)
        {
            const size_t take = length < 64 - m_pending ? length : 64 - m_pending;
            std::memcpy(m_block + m_pending, bytes, take);
            m_pending += take;
            bytes += take;
            length -= take;
            if (m_pending < 64)
                return;
            Blocks(m_block, 1);
            m_pending = 0;
        }
        // Whole blocks are hashed straight from the caller's memory; only the remainder, always
        // under 64 bytes, is copied.
        const size_t whole = length / 64;
        if (whole > 0)
            Blocks(bytes, whole);
        bytes += whole * 64;
        length -= whole * 64;
        // Also runs with length 0, which leaves m_pending at 0 after a block has just been
        // completed.
        std::memcpy(m_block, bytes, length);
        m_pending = length;
    }

    // The digest as 64 lowercase hexadecimal digits; the object is reset afterwards.
    std::string HexDigest()
    {
        // Taken before the padding Update below adds to m_total.
        const uint64_t bits = m_total * 8;
        // A 0x80 byte followed by zeros; 72 bytes holds the longest padding (64) plus the 8-byte
        // length.
        uint8_t tail[72] = {0x80};
        // Makes m_pending + padding + 8 a multiple of 64. m_pending 10 gives 46 (one block);
        // m_pending 60 gives 60, so 128 bytes and two blocks; m_pending 56 gives the largest
        // padding, 64.
        const size_t padding = (m_pending < 56 ? 56 : 120) - m_pending;
        // The bit count is stored big-endian in the last 8 bytes.
        for (int i = 0; i < 8; ++i)
            tail[padding + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        Update(tail, padding + 8);
        std::string hex;
        char digits[9];
        // Eight words of 8 hex digits each; digits has room for snprintf's terminator.
        for (uint32_t word : m_state)
        {
            std::snprintf(digits, sizeof digits, "%08x", word);
            hex += digits;
        }
        Reset();
        return hex;
    }

    // Forces the portable rounds, so a test can compare both.
    bool useExtensions = HasExtensions();

private:
    // Checks the three features that BlocksWithExtensions' target attribute enables. A zero return
    // from either cpuid call means the leaf is unavailable and gives false.
    static bool HasExtensions()
    {
#ifdef PELM_TEST_SHA_NI
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
            return false;
        const bool sha = (b & (1u << 29)) != 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0)
            return false;
        const bool sse41 = (c & (1u << 19)) != 0;
        const bool ssse3 = (c & (1u << 9)) != 0;
        return sha && sse41 && ssse3;
#else
        return false;
#endif
    }

    // Shared by both round paths; the extension path loads them four at a time.
    static constexpr uint32_t kRound[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    void Blocks(const uint8_t* data, size_t count)
    {
#ifdef PELM_TEST_SHA_NI
        // The flag is read on every call, so a test can switch paths between Updates.
        if (useExtensions)
        {
            BlocksWithExtensions(m_state, data, count);
            return;
        }
#endif
        for (size_t i = 0; i < count; ++i)
            PortableBlock(data + 64 * i);
    }

    // n is always between 2 and 25 at the call sites, so neither shift reaches 32.
    static uint32_t Rotr(uint32_t x, int n)
    {
        return (x >> n) | (x << (32 - n));
    }

    void PortableBlock(const uint8_t* p)
    {
        uint32_t w[64];
        // Each word is read big-endian, whatever the host's byte order.
        for (int t = 0; t < 16; ++t)
            w[t] = static_cast<uint32_t>(p[4 * t]) << 24 | static_cast<uint32_t>(p[4 * t + 1]) << 16 |
                   static_cast<uint32_t>(p[4 * t + 2]) << 8 | static_cast<uint32_t>(p[4 * t + 3]);
        for (int t = 16; t < 64; ++t)
        {
            const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // The rounds work on copies so the state from before the block can be added back at the
        // end.
        uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
        for (int t = 0; t < 64; ++t)
        {
            const uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
        m_state[5] += f;
        m_state[6] += g;
        m_state[7] += h;
    }

#ifdef PELM_TEST_SHA_NI
    // Four rounds per step; the state is kept as the register pair ABEF / CDGH the instructions
    // work on.
    __attribute__((target("sha,sse4.1,ssse3"))) static void
    BlocksWithExtensions(uint32_t state[8], const uint8_t* data, size_t count)
    {
        // Used with _mm_shuffle_epi8 to give each loaded word the big-endian order PortableBlock
        // builds with shifts.
        const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
        __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
        __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
        tmp = _mm_shuffle_epi32(tmp, 0xB1);               // CDAB
        state1 = _mm_shuffle_epi32(state1, 0x1B);         // EFGH
        __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
        state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

        for (size_t block = 0; block < count; ++block, data += 64)
        {
            // Kept so they can be added back after the 64 rounds, as PortableBlock adds to
            // m_state.
            const __m128i abefSaved = state0;
            const __m128i cdghSaved = state1;
            __m128i w[4];
            // Only four groups of four words are held; each new group needs just the four before
            // it.
            for (int i = 0; i < 4; ++i)
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                        byteSwap);
#pragma GCC unroll 16
            // 16 steps of four rounds make 64. From step 4, w[q & 3] still holds group q-4 and is
            // overwritten with group q.
            for (int q = 0; q < 16; ++q)
            {
                if (q >= 4)
                {
                    // W[4q..4q+3] from the four words groups before it.
                    const __m128i older = _mm_sha256msg1_epu32(w[q & 3], w[(q + 1) & 3]);
                    // The alignr takes words 4q-7 to 4q-4 from groups q-2 and q-1, the W[t-7]
                    // terms of the schedule.
                    const __m128i sum =
                        _mm_add_epi32(older, _mm_alignr_epi8(w[(q + 3) & 3], w[(q + 2) & 3], 4));
                    w[q & 3] = _mm_sha256msg2_epu32(sum, w[(q + 3) & 3]);
                }
                __m128i message = _mm_add_epi32(
                    w[q & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * q])));
                // Each call runs two rounds on the low two words of message; the shuffle moves the
                // upper two words down for the next two.
                state1 = _mm_sha256rnds2_epu32(state1, state0, message);
                message = _mm_shuffle_epi32(message, 0x0E);
                state0 = _mm_sha256rnds2_epu32(state0, state1, message);
            }
            state0 = _mm_add_epi32(state0, abefSaved);
            state1 = _mm_add_epi32(state1, cdghSaved);
        }

        // Reverses the packing done before the loop, so state is left in A..H order for
        // PortableBlock or a later call.
        tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
        state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
        state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
        state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
    }
#endif

    // Between calls m_pending is always under 64 and counts the buffered bytes in m_block.
    uint32_t m_state[8];
    uint8_t m_block[64];
    size_t m_pending = 0;
    uint64_t m_total = 0;
};
} // namespace transfer_test
