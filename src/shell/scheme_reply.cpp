// Replies of the app:// scheme, moved to the main thread where WebKit wants them.
#include "shell/scheme_reply.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/route.h"
#include "util/json.h"

namespace odk::shell {
namespace {

const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, int status,
                       std::string_view content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_for(status));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

struct Task {
  WebKitURISchemeRequest* request;
  std::optional<HttpReply> reply;  // finish with it when present
  bool release;                    // drop our reference on the request afterwards
};

// Touched on the main thread only, as the tasks run there.
bool replies_stopped = false;

// Main-thread work is posted with g_main_context_invoke, which runs at once when already on the
// main thread, so a synchronous reply finishes before the scheme handler returns; tasks posted
// from one thread run in order, so the release always follows the reply.
void post(Task* task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        if (t->reply && !replies_stopped) finish_request(t->request, *t->reply);
        if (t->release) g_object_unref(t->request);
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<Task*>(data); });
}

// One outstanding request; the last copy of its reply function may go away on any thread.
struct Pending {
  explicit Pending(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~Pending() {
    std::optional<HttpReply> reply;
    if (!replied) reply = failure_reply(500, "The request ended without a reply");
    post(new Task{request, std::move(reply), true});
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  WebKitURISchemeRequest* request;
  std::atomic<bool> replied{false};
};

}  // namespace

void stop_replies() { replies_stopped = true; }

HttpReply failure_reply(int status, std::string_view text) {
  HttpReply r;
  r.status = status;
  r.content_type = "application/json";
  r.body = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

HttpReply http_reply(app::Reply reply) {
  HttpReply r;
  r.status = reply.ok() ? 200 : 400;
  r.content_type = std::string(reply.content_type());
  r.body = std::move(reply).body();
  return r;
}

HttpReply json_reply(const Json& value) {
  HttpReply r;
  r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

void finish_request(WebKitURISchemeRequest* request, const HttpReply& reply) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  finish_with_bytes(request, bytes, reply.status, reply.content_type);
  g_bytes_unref(bytes);
}

void finish_static(WebKitURISchemeRequest* request, std::string_view body,
                   std::string_view content_type) {
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  finish_with_bytes(request, bytes, 200, content_type);
  g_bytes_unref(bytes);
}

HttpReplyFn reply_later(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<Pending>(request);
  return [pending](HttpReply reply) {
    if (pending->replied.exchange(true)) return;
    post(new Task{pending->request, std::move(reply), false});
  };
}

}  // namespace odk::shell
