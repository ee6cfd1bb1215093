#pragma once

#include <cstdint>

#include "core/dv_string.h"
#include "platform/registry.h"

// What the program remembers between runs, in the per-user key tree (platform/registry.h).
// No key stays open: each caller opens the key it needs, reads or writes, and closes it. A value
// that cannot be read takes its default; nothing here reports to the user.

// Key paths under HKEY_CURRENT_USER.
inline constexpr const char16_t* kSettingsMainKey = u"Software\\Dorvik Networks\\PelmPortableServer";
inline constexpr const char16_t* kSettingsLayoutKey =
    u"Software\\Dorvik Networks\\PelmPortableServer\\Layout";
inline constexpr const char16_t* kSettingsPathListKey =
    u"Software\\Dorvik Networks\\PelmPortableServer\\PathList";

// Values of the main key.
inline constexpr const char16_t* kValueBindIP = u"Server.BindIP";
inline constexpr const char16_t* kValuePortNumber = u"Server.PortNumber";
inline constexpr const char16_t* kValueActivateOnStartup = u"OPT.ActivateOnStartup";
inline constexpr const char16_t* kValueListViewColWidths = u"ListViewColWidths";

inline constexpr uint16_t kDefaultServerPort = 3888;

// The bind address and port of the HTTP server object, as the settings give them.
struct IDvServerSettings
{
    // IPv4 address in host byte order; 0 means all local addresses.
    uint32_t bindAddress = 0;
    uint16_t port = kDefaultServerPort;
};

// Reads a string value into buffer: the stored bytes, whatever their type, as UTF-16 text up to the
// first zero unit, or to the end of the data when it holds none (an odd last byte is not part of
// the text). False when the value cannot be read; the buffer is then empty.
bool ReadStringValue(DvHKEY key, const char16_t* name, IDvString_W& buffer);

// Reads a number value: exactly 4 stored bytes, whatever their type. Longer or shorter data counts
// as unreadable; value is then unchanged.
bool ReadNumberValue(DvHKEY key, const char16_t* name, uint32_t& value);

// REG_SZ with (length + 1) × 2 bytes, the terminating zero included. A null text writes nothing.
bool WriteStringValue(DvHKEY key, const char16_t* name, const char16_t* text);
// "Server.BindIP"; the empty text stands for all local addresses.
bool WriteBindAddress(DvHKEY key, const char16_t* text);
// REG_DWORD, 4 bytes.
bool WriteNumberValue(DvHKEY key, const char16_t* name, uint32_t value);

// The bind address rule: empty text, text the IPv4 parser (inet_addr: one to four parts, each
// decimal, octal with a leading 0 or hexadecimal with 0x) rejects, and 255.255.255.255 (which that
// parser cannot tell from a failure) all give 0. Otherwise the address in host byte order.
uint32_t ParseBindAddress(const IDvString_W& text);

// The port rule: 1 to 65535 is used as it is, anything else gives 3888.
uint16_t PortFromStoredNumber(uint32_t number);

// Reads "Server.BindIP" and "Server.PortNumber" of the open main key into server. Does nothing when
// key or server is null.
void LoadServerSettings(DvHKEY key, IDvServerSettings* server);

// "OPT.ActivateOnStartup": true only when it can be read and is not 0.
bool ReadActivateOnStartup(DvHKEY key);

// The start-up reading of the main window and of the headless server: opens the main key for
// reading; when it opens, reads the start-up option into *activateOnStartup (may be null) and the
// server settings into server, then closes it. When it does not open, both keep what they hold
// (a fresh profile: all addresses, port 3888, no start). Returns whether the key opened.
bool LoadStartupSettings(IDvServerSettings* server, bool* activateOnStartup);
