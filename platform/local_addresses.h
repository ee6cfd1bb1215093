#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dv_array.h"

// Empties addresses and fills it with the local IPv4 addresses (getifaddrs) as dotted texts:
// 127.0.0.1 first, the others ascending as host-order numbers, 0.0.0.0 left out. An address held
// by two interfaces appears twice. When the platform cannot list the interfaces the list stays
// empty.
void EnumLocalAddresses(IDvArray_WSTR& addresses);

// The ordering and formatting of EnumLocalAddresses for the given host-order addresses: appends
// each address that is not 0 as "%d.%d.%d.%d", most significant byte first, 127.0.0.1 before all
// others, the rest ascending as unsigned numbers.
void AppendSortedAddresses(const uint32_t* hostOrder, size_t count, IDvArray_WSTR& addresses);
