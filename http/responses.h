#pragma once

#include <cstdint>

#include "core/dv_string.h"
#include "platform/socket_io.h"

// The phrase of one of the 41 status codes the server knows, byte for byte as sent; nullptr for
// any other code (306, 418, codes below 100 or from 600 up).
const char* ReasonPhrase(int32_t code);

// Replaces the content of head with the status line and the "Server" line, both ending in CR LF:
//   "HTTP/1.1 404 Not Found\r\nServer: Pelm/1.0.2\r\n"
// Callers append their own header lines and the blank line. For a code without a phrase, head is
// left untouched and the result is false; otherwise the result is true.
bool BuildStatusHead(int32_t code, IDvString_A& head);

// Sends the complete HTML status page for code, with "Connection: close", in one send. True only
// when the socket took every byte; false without sending for a code without a phrase or an invalid
// socket. The socket stays open: closing it is the caller's job.
bool SendStatusPage(int32_t code, DvSocket socket);

// Sends a 307 response whose Location is url, or the product homepage when url is null or empty.
// No body and no Content-Length: the client sees the end when the caller closes the connection.
// Nothing is sent to an invalid socket; a failed or short send is not reported.
void SendRedirect(const char* url, DvSocket socket);
