/*
 * Binds a service to its connection's socket, request and notify-target fields.
 */
#include "service/service.h"

// These are references, so later changes to the socket field are seen.
IDvService::IDvService(int& socket, IDvHttpRequest& request, IDvNotifyTarget*& notifyWindow)
    : m_socket(socket), m_request(request), m_notifyWindow(notifyWindow)
{
}
