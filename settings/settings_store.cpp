#include "settings/settings_store.h"

#include <arpa/inet.h>

#include <bit>
#include <cstdint>

// The key tree keeps the registry's little-endian data; string and number values are read into
// and written from native memory.
static_assert(std::endian::native == std::endian::little, "the settings store assumes a little-endian host");

bool ReadStringValue(DvHKEY key, const char16_t* name, IDvString_W& buffer)
{
    uint32_t size = 0;
    if (DvRegQueryValue(key, name, nullptr, nullptr, &size) != kRegSuccess)
    {
        buffer.Clear();
        return false;
    }
    // The store keeps at most kRegMaxValueBytes per value, so the unit count fits.
    const auto units = static_cast<int32_t>(size / 2 + 1);
    char16_t* text = buffer.GetBuffer(units);
    uint32_t bytes = static_cast<uint32_t>(units) * 2;
    if (DvRegQueryValue(key, name, nullptr, text, &bytes) != kRegSuccess)
    {
        buffer.SetLength(0);
        return false;
    }
    const auto stored = static_cast<int32_t>(bytes / 2);
    int32_t length = 0;
    while (length < stored && text[length] != 0)
        ++length;
    buffer.SetLength(length);
    return true;
}

bool ReadNumberValue(DvHKEY key, const char16_t* name, uint32_t& value)
{
    uint32_t number = 0;
    uint32_t size = sizeof number;
    // Data shorter than 4 bytes is refused as well: the rest of the number would be undefined.
    if (DvRegQueryValue(key, name, nullptr, &number, &size) != kRegSuccess || size != sizeof number)
        return false;
    value = number;
    return true;
}

bool WriteStringValue(DvHKEY key, const char16_t* name, const char16_t* text)
{
    if (text == nullptr)
        return false;
    const uint64_t bytes = (static_cast<uint64_t>(DvWideLength(text)) + 1) * 2;
    if (bytes > UINT32_MAX)
        return false;
    return DvRegSetValue(key, name, REG_SZ, text, static_cast<uint32_t>(bytes)) == kRegSuccess;
}

bool WriteBindAddress(DvHKEY key, const char16_t* text)
{
    return WriteStringValue(key, kValueBindIP, text);
}

bool WriteNumberValue(DvHKEY key, const char16_t* name, uint32_t value)
{
    return DvRegSetValue(key, name, REG_DWORD, &value, sizeof value) == kRegSuccess;
}

uint32_t ParseBindAddress(const IDvString_W& text)
{
    if (text.IsEmpty())
        return 0;
    // Dotted address text goes through the system code page, which is UTF-8 here; any
    // non-ASCII character therefore makes the parser fail.
    IDvString_A narrow;
    narrow.AssignFromWide(text.CStr(), kCodePageAnsi);
    const in_addr_t parsed = inet_addr(narrow.CStr());
    if (parsed == INADDR_NONE)
        return 0;
    return ntohl(parsed);
}

uint16_t PortFromStoredNumber(uint32_t number)
{
    if (number >= 1 && number <= 65535)
        return static_cast<uint16_t>(number);
    return kDefaultServerPort;
}

void LoadServerSettings(DvHKEY key, IDvServerSettings* server)
{
    if (key == nullptr || server == nullptr)
        return;
    IDvString_W text;
    server->bindAddress = ReadStringValue(key, kValueBindIP, text) ? ParseBindAddress(text) : 0;
    uint32_t number = 0;
    server->port =
        ReadNumberValue(key, kValuePortNumber, number) ? PortFromStoredNumber(number) : kDefaultServerPort;
}

bool ReadActivateOnStartup(DvHKEY key)
{
    uint32_t value = 0;
    return ReadNumberValue(key, kValueActivateOnStartup, value) && value != 0;
}

bool LoadStartupSettings(IDvServerSettings* server, bool* activateOnStartup)
{
    IDvRegKey key;
    if (key.OpenForReading(kSettingsMainKey) != kRegSuccess)
        return false;
    if (activateOnStartup != nullptr)
        *activateOnStartup = ReadActivateOnStartup(key.Get());
    LoadServerSettings(key.Get(), server);
    return true;
}
