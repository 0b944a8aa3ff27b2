// The one place that decides whether a request may be answered at all,
// whatever its route: its Host must name this server (a page elsewhere that
// rebinds its own name to this address is refused) and its Origin, when it
// has one, must be a page of this server. A request that changes something
// must besides come from such a page, carry JSON and stay small.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console/web/route_table.h"

namespace tarnel::web {

// Where a request came in: the address and port the page is served under for it.
struct ServedAt {
  QHostAddress address;
  quint16 port = 0;
};

class RequestGate {
 public:
  enum class Verdict { Admit, NoHost, ForeignHost, ForeignOrigin };

  // extra: further names (`name` or `name:port`) the page is reached under,
  // as through a reverse proxy; a name without a port admits any port.
  explicit RequestGate(std::vector<QString> extra = {});

  // host and origin as the request's headers give them; empty origin: none sent.
  Verdict Check(const QByteArray& host, const QByteArray& origin, const ServedAt& at) const;

  bool HostAcceptable(const QString& host, const ServedAt& at) const;
  bool OriginAcceptable(const QString& origin, const ServedAt& at) const;

 private:
  bool Acceptable(const QString& name, int port, const ServedAt& at) const;

  struct Extra {
    QString name;  // lower case; IPv6 without brackets
    int port = -1;  // -1: any
  };
  std::vector<Extra> extra_;
};

// Why a request that changes something is refused beyond Check, with its
// status: it names no page of this server (an Origin is needed here, not
// only allowed), is not JSON, or is larger than limit. what names it in the
// words ("request", "log-in").
struct ChangeRefusal {
  int status;
  std::string why;
};
std::optional<ChangeRefusal> CheckChange(const Request& request, const std::string& what,
                                         std::size_t limit);

// Splits "name", "name:port", "[v6]" or "[v6]:port"; false when it is none of
// these. port is -1 when none is given.
bool SplitHostPort(const QString& text, QString& name, int& port);

}  // namespace tarnel::web
