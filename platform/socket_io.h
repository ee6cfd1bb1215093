#pragma once

#include <cstdint>

// Sockets are POSIX descriptors; a socket field holds kInvalidSocket whenever it owns no socket.
using DvSocket = int;
inline constexpr DvSocket kInvalidSocket = -1;

// One blocking send of the whole buffer, without SIGPIPE when the peer has gone. A short send is
// not retried: callers that send a complete response in one piece treat it as a failure and close.
// Returns the count of bytes the socket took, or -1 on an error or an invalid socket.
int64_t SendOnce(DvSocket socket, const char* bytes, int32_t length);
