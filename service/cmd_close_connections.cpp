// "close-connections": abandons the running background download at once, for a client that does
// not want to wait for the rest of it. The request itself gets no reply.

#include "service/service_pelm.h"

void IDvService_PELM::CmdCloseConnections()
{
    m_transfer.Cancel();
}
