// Finishing requests of the app:// scheme: every request is finished on the main thread, once.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/shell.h"

namespace odk::shell {

// Finishes `request` now with the reply (main thread only). Every reply carries Cache-Control
// no-store and the content security policy.
void finish_request(WebKitURISchemeRequest* request, const app::IpcReply& reply);

// Finishes `request` with a static body that outlives the program (an embedded asset).
void finish_static(WebKitURISchemeRequest* request, std::string_view body,
                   std::string_view content_type);

// A reply function for `request` that may be called from any thread; the request is finished on
// the main thread with the first reply. When every copy of the function is gone without a reply,
// the request is finished with a failure, so the page is never left waiting.
app::ReplyFn reply_later(WebKitURISchemeRequest* request);

// The body of a failed reply: the text as one JSON string.
app::IpcReply failure_reply(int status, std::string_view text);
app::IpcReply json_reply(const Json& value);

}  // namespace odk::shell
