// The libFuzzer entry point of one harness program; PELM_FUZZ_TARGET names the harness function.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return pelm_fuzz::PELM_FUZZ_TARGET(data, size);
}
