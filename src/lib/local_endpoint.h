#pragma once
#include <QtGlobal>

namespace quorvane_lib {

class App;

// Starts the local WebSocket endpoint for the application and returns at once.
// Its texts reach the pages as "ws-local:message", in order, paced by the pages:
// the next batch is taken only when every listening page has run the last one,
// so a flood waits in the clients' sockets, not in this process or the pages'.
// The endpoint is stopped with the application's background work.
void spawn_ws_local_server(App& app, quint16 port = 45678);

}  // namespace quorvane_lib
