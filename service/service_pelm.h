#pragma once

#include <cstdint>
#include <functional>

#include "core/dv_string.h"
#include "service/service.h"
#include "service/transfer.h"

struct XmlElement;

// The file service behind "/pelm/": the API's URL layout and command table, its parameters, the
// mapping of virtual paths into the home folder, and the reply forms. Each command lives in its
// own unit (service/cmd_<name>.cpp) and is reached through the command table in
// service_pelm.cpp. Runs on the listener thread, one request at a time.
class IDvService_PELM : public IDvService
{
public:
    IDvService_PELM(int& socket, IDvHttpRequest& request, IDvNotifyTarget*& notifyWindow);
    ~IDvService_PELM() override;

    bool HandleRequest(const char* path, int32_t pathLength, const char* body, int32_t bodyLength) override;
    void Prepare() override;
    void ResetRequest() override;
    bool OwnsConnection() override;
    void StopBackgroundWork() override;

    // The canonical path of the shared folder; empty while unknown.
    const IDvString_W& HomeFolder() const { return m_homeFolder; }

    // Longest wait for the next piece of a request body, the same limit as the engine's wait for
    // a request head: one silent client must not hold the one-connection server for ever.
    static constexpr int kBodyWaitMs = 30000;
    // The most bytes one request body may carry.
    static constexpr int64_t kMaxBodyLength = 2147483647;

    // Receives one run of body bytes; false stops the reading as a failure.
    using BodySink = std::function<bool(const char* bytes, int32_t length)>;

protected:
    // ---- the frame the commands share ----

    // The decoded value of parameter name (looked up ignoring ASCII case, the first pair wins)
    // and its length in bytes, which counts a decoded 0 byte that the zero-terminated text hides.
    // Null with length 0 when the parameter is absent or came without "=".
    const char* ParamValue(const char* name, int32_t& length) const;
    // A numeric parameter: leading blanks and a sign allowed, digits up to the first other byte,
    // text without digits reads as 0; absentValue when the parameter is absent.
    int64_t IntParam(const char* name, int64_t absentValue) const;

    // The path rules of service/virtual_paths.h against the current home folder.
    bool ResolveFolderPath(const char* virtualPath, int32_t length, IDvString_W& result) const;
    bool ResolveFolderPath(const char16_t* virtualPath, IDvString_W& result) const;
    bool ResolveTargetPath(const char* virtualPath, int32_t length, IDvString_W& result) const;

    // Reads the request body: first the bytes that came with the head, then from the socket,
    // until contentLength bytes were delivered (or, without a Content-Length, until the peer
    // closes, which is a failure). Never delivers more than contentLength bytes: what follows
    // belongs to the next request. Fails when the sink refuses, the peer closes or errs, no byte
    // arrives for m_bodyWaitMs, the socket became invalid (the server is stopping: the body is
    // incomplete), or the body would pass kMaxBodyLength. A failure marks the request closing:
    // the unread rest of the body cannot be read as a next request.
    bool ReadRequestBody(const BodySink& sink);

    // The XML reply: "Content-Type: text/xml", the body's Content-Length, "Connection: close";
    // the head in one send, the body (WriteXml of document) in a second. No document: an empty
    // body. Sent on the socket the connection holds now; nothing when it holds none.
    void SendXmlReply(int32_t status, const XmlElement* document);
    // The 500 reply whose "PelmResponse" carries the system's text for systemError in
    // "StatusMsg"; without a body when the code is 0 or has no text.
    void SendErrorReply(int32_t systemError);
    // A 200 reply with "Content-Type: text/plain" and the bytes as its body.
    void SendTextReply(const char* bytes, int32_t length);
    void SendStatusPage(int32_t status);

    // ---- commands, one unit each ----
    void CmdList();
    void CmdCreateFolder();
    void CmdDelete();
    void CmdClipboard();
    void CmdDownload();
    void CmdUpload();
    void CmdCloseConnections();

    // ---- file transfers (service/cmd_download.cpp) ----

    // The plain download form: the file at the virtual path after "/home/", with the request's
    // Range, its body sent by the background transfer.
    void SendHomeFile(const char* virtualPath, int32_t length);
    // Sends the reply head and count bytes of file from start (length <= 0: up to the end),
    // inline or by starting the background transfer. True when the file was handed to the
    // transfer; otherwise the caller still owns it.
    bool SendFile(int file, int64_t start, int64_t length, bool partial, bool background);
    void StartTransfer(int file, int socket, int64_t start, int64_t count);
    void ReapTransfer();
    // Waits for a running background transfer and reaps it. False when the request's own
    // connection was shut down or reset meanwhile: the request is then dropped and closing.
    bool WaitForTransfer();

    IDvString_W m_homeFolder;
    int m_bodyWaitMs = kBodyWaitMs;
    IDvTransferRecord m_transfer;
    // Set by a request that handed its socket to the background transfer.
    bool m_ownsConnection = false;

private:
    struct Command;
    static const Command* FindCommand(const char* value, int32_t length);
};
