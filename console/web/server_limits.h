// What the page's server grants each kind of peer.
#pragma once

#include <QtGlobal>

namespace tarnel::web {

struct ServerLimits {
  int maxViewers = 1000;
  // Open sockets of any kind, viewers included: room for a full house and
  // the page requests beside it. When all are taken, a newcomer takes the
  // place of the oldest one still waiting for its request; with none such it
  // gets "503" and is closed.
  int maxConnections = 1256;
  // Bytes a connection may hold unread (request headers included).
  qint64 maxRequestBytes = 64 * 1024;
  // Bytes a viewer may leave unsent before it misses changes (and is later
  // given the whole state instead).
  qint64 maxBacklogBytes = 1024 * 1024;
  // A request must be whole this long after the socket opened or its last
  // answer went out, however many bytes trickle in meanwhile.
  int requestMs = 10000;
  // An answer, or a viewer's unsent bytes, that makes no progress for this
  // long is given up.
  int idleMs = 10000;
  // A request whose answer is held back on purpose (a log-in waiting its
  // turn) is given up after this long.
  int heldMs = 120000;
};

}  // namespace tarnel::web
