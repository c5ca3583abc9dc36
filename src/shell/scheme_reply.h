// Finishing requests of the app:// scheme: every request is finished on the main thread, once.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include <functional>
#include <string>

#include "app/reply.h"
#include "util/json_fwd.h"

namespace odk::shell {

// What the page receives for one request: status 200 with the result, or a failure status whose
// body is one JSON string, the error text.
struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Answers one request; may be called from any thread.
using HttpReplyFn = std::function<void(HttpReply)>;

// A command's reply as the page receives it.
HttpReply http_reply(app::Reply reply);

// Finishes `request` now with the reply (main thread only). Every reply carries Cache-Control
// no-store and the content security policy.
void finish_request(WebKitURISchemeRequest* request, const HttpReply& reply);

// Finishes `request` with a static body that outlives the program (an embedded asset).
void finish_static(WebKitURISchemeRequest* request, std::string_view body,
                   std::string_view content_type);

// A reply function for `request` that may be called from any thread; the request is finished on
// the main thread with the first reply. When every copy of the function is gone without a reply,
// the request is finished with a failure, so the page is never left waiting.
HttpReplyFn reply_later(WebKitURISchemeRequest* request);

// Main thread, at shutdown once the view is gone: replies that arrive afterwards finish nothing;
// their requests are only released.
void stop_replies();

// The body of a failed reply: the text as one JSON string.
HttpReply failure_reply(int status, std::string_view text);
HttpReply json_reply(const Json& value);

}  // namespace odk::shell
