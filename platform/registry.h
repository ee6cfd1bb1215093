#pragma once

#include <cerrno>
#include <cstdint>

// The per-user key tree: what the Windows registry under HKEY_CURRENT_USER provides, kept in one
// text file, $XDG_CONFIG_HOME/pelm-portable-server/registry.reg (XDG_CONFIG_HOME defaults to
// ~/.config), in the .reg export format as UTF-8 text.
//
// The operations mirror RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW, RegSetValueExW,
// RegDeleteValueW and RegCloseKey. Key paths are relative to HKEY_CURRENT_USER, segments separated
// by "\"; key paths and value names compare without regard to ASCII case, as in the registry.
// Value data is kept byte for byte with its type: a REG_SZ written by the settings code holds UTF-16
// (little endian) text with its terminating zero, a REG_DWORD 4 bytes (little endian).
//
// Every write replaces the file atomically (temporary file, fsync, rename, fsync of the folder)
// while holding an flock on registry.reg.lock, and re-reads the file under that lock first, so that
// two processes writing different values lose neither. Readers take no lock: they always see one
// complete file. A missing, unreadable or damaged file reads as missing keys (or, for a damaged
// line, a missing value); it never fails in any other way.
//
// Results are 0 for success or an errno value; the named ones below are those a caller may test.

inline constexpr int kRegSuccess = 0;
// The key or the value does not exist.
inline constexpr int kRegNotFound = ENOENT;
// RegQueryValueExW's ERROR_MORE_DATA: the buffer is too small; the needed size was stored.
inline constexpr int kRegMoreData = ERANGE;
// A write through a key opened for reading.
inline constexpr int kRegAccessDenied = EBADF;

// Value types, numbered as in the registry.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// Largest value data the store keeps (the registry's own limit for one value in its standard
// format). Larger data is refused on writing and read as a missing value.
inline constexpr uint32_t kRegMaxValueBytes = 1024 * 1024;

struct DvRegKeyState;
// An open key; null is never an open key.
using DvHKEY = DvRegKeyState*;

// RegOpenKeyExW with KEY_READ. Fails with kRegNotFound when the key does not exist. The key sees the
// values as they were when it was opened (keys are opened, used and closed within one operation).
int DvRegOpenKey(const char16_t* subKey, DvHKEY* key);
// RegCreateKeyExW with REG_OPTION_NON_VOLATILE and KEY_WRITE: opens the key, creating it and any
// missing keys on its path (which writes the file). The key can also be queried.
int DvRegCreateKey(const char16_t* subKey, DvHKEY* key);
// RegQueryValueExW. type and data may be null; size may be null only when data is. With data null,
// *size receives the data size. With data given, *size is the buffer size in bytes on entry; when it
// is too small the result is kRegMoreData, *size receives the needed size and the buffer is left
// untouched; otherwise the data is copied and *size receives its size. An empty name is the key's
// default value.
int DvRegQueryValue(DvHKEY key, const char16_t* name, uint32_t* type, void* data, uint32_t* size);
// RegSetValueExW: stores size bytes of data under name with type, replacing any value of that name.
// Fails with EINVAL for a name holding a line break and with EFBIG above kRegMaxValueBytes.
int DvRegSetValue(DvHKEY key, const char16_t* name, uint32_t type, const void* data, uint32_t size);
// RegDeleteValueW. kRegNotFound when the value does not exist.
int DvRegDeleteValue(DvHKEY key, const char16_t* name);
// RegCloseKey. A null key is ignored.
void DvRegCloseKey(DvHKEY key);

// Closes the key it holds when it goes out of scope.
class IDvRegKey
{
public:
    IDvRegKey() = default;
    ~IDvRegKey() { Close(); }
    IDvRegKey(const IDvRegKey&) = delete;
    IDvRegKey& operator=(const IDvRegKey&) = delete;

    int OpenForReading(const char16_t* subKey);
    int OpenForWriting(const char16_t* subKey);
    void Close();
    // Null when no key is open.
    DvHKEY Get() const { return m_key; }

private:
    DvHKEY m_key = nullptr;
};
