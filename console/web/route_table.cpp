/*
 * Looks a request up by exact method and path, then by path alone, and otherwise answers 405 or,
 * for a GET, 404 itself; handlers get the answer callback and may keep it.
 */
#include "console/web/route_table.h"

namespace tarnel::web {

Reply PlainReply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(text);
  return reply;
}

void RouteTable::Add(const std::string& method, const std::string& path, Handler handler) {
  // A second Add for the same method and path replaces the first.
  rows_[{method, path}] = std::move(handler);
}

void RouteTable::AddPage(const std::string& method, const std::string& path, Page page) {
  Add(method, path, Now(std::move(page)));
}

void RouteTable::AddOtherMethods(const std::string& path, Handler handler) {
  others_[path] = std::move(handler);
}

RouteTable::Handler RouteTable::Now(Page page) {
  // The page has answered before the handler returns, so Alive is not asked.
  return [page = std::move(page)](const Request& request, Answer answer, Alive) { answer(page(request)); };
}

void RouteTable::Serve(const Request& request, Answer answer, Alive alive) const {
  if (const auto row = rows_.find({request.method, request.path}); row != rows_.end())
    return row->second(request, std::move(answer), std::move(alive));
  // Reached by a GET too, when the path has rows for other methods only.
  if (const auto other = others_.find(request.path); other != others_.end())
    return other->second(request, std::move(answer), std::move(alive));
  if (request.method != "GET") {
    Reply reply = PlainReply(405, "Only GET.\n");
    reply.headers.emplace_back("Allow", "GET");
    return answer(std::move(reply));
  }
  answer(PlainReply(404, "Not found.\n"));
}

}  // namespace tarnel::web
