// A request as the operator's own page sends it from loopback, with the
// session's cookie and CSRF token.
#pragma once

#include <string>
#include <utility>

#include "console/web/operator_console.h"

namespace tarnel::web {

inline Request FromOwnPage(std::string method, std::string path, std::string body, int port,
                                   std::string cookie, std::string csrf) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.host = "127.0.0.1:" + std::to_string(port);
  r.origin = "http://" + r.host;
  r.originOurs = true;
  r.contentType = "application/json";
  r.body = std::move(body);
  r.client = "127.0.0.1";
  r.fromLoopback = true;
  r.cookie = std::move(cookie);
  r.csrf = std::move(csrf);
  return r;
}

}  // namespace tarnel::web
