#pragma once

// Every harness, for the libFuzzer programs and the corpus replay test.

#include "fuzz/fuzz_head_reader.h"
#include "fuzz/fuzz_query_string.h"
#include "fuzz/fuzz_range.h"
#include "fuzz/fuzz_registry_file.h"
#include "fuzz/fuzz_virtual_paths.h"
#include "fuzz/fuzz_xml.h"
