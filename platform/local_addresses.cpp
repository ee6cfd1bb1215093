/*
 * Lists the machine's IPv4 addresses as dotted text. EnumLocalAddresses collects them in host byte
 * order with getifaddrs. AppendSortedAddresses drops zeros, puts loopback first and orders the
 * rest numerically.
 */
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/dv_string.h"

namespace
{

constexpr uint32_t kLoopback = 0x7F000001;

bool AddressBefore(uint32_t a, uint32_t b)
{
    // Loopback sorts before any other address, and two loopback entries compare equal, so neither
    // comes first.
    if (a == kLoopback || b == kLoopback)
        return a == kLoopback && b != kLoopback;
    return a < b;
}

} // namespace

void AppendSortedAddresses(const uint32_t* hostOrder, size_t count, IDvArray_WSTR& addresses)
{
    std::vector<uint32_t> sorted;
    sorted.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        if (hostOrder[i] != 0)
            sorted.push_back(hostOrder[i]);
    }
    // The sort removes nothing, so an address found on two interfaces appears twice.
    std::stable_sort(sorted.begin(), sorted.end(), AddressBefore);

    char text[16];
    IDvString_W wide;
    for (uint32_t address : sorted)
    {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24),
                      static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                      static_cast<int>(address & 0xFF));
        wide.AssignFromBytes(text, kCodePageUtf8);
        addresses.AddCopy(wide.CStr());
    }
}

void EnumLocalAddresses(IDvArray_WSTR& addresses)
{
    addresses.Clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    std::vector<uint32_t> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        found.push_back(ntohl(address->sin_addr.s_addr));
    }
    freeifaddrs(list);
    AppendSortedAddresses(found.data(), found.size(), addresses);
}
