#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/dv_string.h"

namespace
{

// Converts each wide entry to UTF-8 so that rows can be compared with plain strings.
std::vector<std::string> ToUtf8(const IDvArray_WSTR& list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i)
    {
        IDvString_A text;
        text.AppendUtf8(list.At(i));
        out.emplace_back(text.CStr());
    }
    return out;
}

struct OrderRow
{
    const char* label;
    std::vector<uint32_t> hostOrder;
    std::vector<std::string> expected;
};

TEST(LocalAddresses, OrderAndFormat)
{
    const OrderRow rows[] = {
        {"Empty", {}, {}},
        {"LoopbackFirstThenAscending",
         {0xC0A80001, 0x0A000001, 0x7F000001, 0xAC100005},
         {"127.0.0.1", "10.0.0.1", "172.16.0.5", "192.168.0.1"}},
        {"AnyAddressLeftOut", {0, 0x0A000002, 0}, {"10.0.0.2"}},
        {"OtherLoopbackAddressesSortAsNumbers",
         {0x7F000002, 0xC0A80001, 0x7F000001, 0x0A000001},
         {"127.0.0.1", "10.0.0.1", "127.0.0.2", "192.168.0.1"}},
        {"ComparedUnsignedNotSigned",
         {0xFFFFFFFF, 0x80000000, 0x01020304},
         {"1.2.3.4", "128.0.0.0", "255.255.255.255"}},
        {"DuplicatesKept", {0x0A000001, 0x0A000001}, {"10.0.0.1", "10.0.0.1"}},
    };
    for (const OrderRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        IDvArray_WSTR list;
        AppendSortedAddresses(row.hostOrder.data(), row.hostOrder.size(), list);
        EXPECT_EQ(row.expected, ToUtf8(list));
    }
}

bool CanBind(const std::string& dotted)
{
    // The zeroed struct leaves the port at 0, so the bind takes any free port and only tests
    // whether the address belongs to this machine.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

TEST(LocalAddresses, ListsTheAddressesOfThisMachine)
{
    IDvArray_WSTR list;
    // If the stale entry survived, it would fail to parse as an address in the loop below, so this
    // also checks that the list is replaced.
    list.AddCopy(u"stale entry");
    EnumLocalAddresses(list);
    const std::vector<std::string> addresses = ToUtf8(list);

    // Every entry is an address a server on this machine can bind to, none is 0.0.0.0, and the
    // order is the one above.
    uint32_t previous = 0;
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        SCOPED_TRACE(addresses[i]);
        in_addr parsed{};
        ASSERT_EQ(1, inet_pton(AF_INET, addresses[i].c_str(), &parsed));
        const uint32_t host = ntohl(parsed.s_addr);
        EXPECT_NE(0u, host);
        EXPECT_TRUE(CanBind(addresses[i]));
        if (host == 0x7F000001)
        {
            EXPECT_EQ(0u, i) << "127.0.0.1 comes first";
        }
        else if (i > 0 && addresses[i - 1] != "127.0.0.1")
        {
            EXPECT_LE(previous, host);
        }
        previous = host;
    }
    // Only when loopback can actually be bound here must the list contain it, and it must come
    // first.
    if (CanBind("127.0.0.1"))
    {
        ASSERT_FALSE(addresses.empty());
        EXPECT_EQ("127.0.0.1", addresses.front());
    }
}

} // namespace
