#include "schemes.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "core/ipc.h"

namespace tolven::linux_host {
namespace {

struct SchemeState {
  const AssetTable* assets;
  std::string csp;
  std::string pageOrigin;
  HostServices* host;
  std::function<std::string(WebKitWebView*)> labelOf;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Set once by registerSchemes, for the life of the process.
SchemeState* gState = nullptr;

constexpr const char* kNotOwnPage = "host commands are only available to Tolven's own pages";

void finish(WebKitURISchemeRequest* request, int status, const std::string& contentType, std::string body,
            const Headers& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
  soup_message_headers_replace(soupHeaders, "Content-Type", contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soupHeaders);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<SchemeState*>(data);
  const AssetResponse response = serve(*state->assets, {webkit_uri_scheme_request_get_path(request)}, state->csp);
  finish(request, response.status, response.contentType, response.body, response.headers);
}

std::string readBody(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char chunk[16384];
  while (true) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

void serveIpc(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  IpcRequest ipc{method != nullptr ? method : "GET", webkit_uri_scheme_request_get_path(request),
                 readBody(request), ""};
  const Headers cors{{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type"}};
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr || !isOwnPage(page, state->pageOrigin)) {
    finish(request, 403, "text/plain; charset=utf-8", kNotOwnPage, cors);
    return;
  }
  ipc.caller = state->labelOf(view);
  // The folder picker answers after the handler returned; the request stays alive until then.
  g_object_ref(request);
  // The page on tolven://localhost (or the dev server) is another origin than ipc://localhost.
  handleIpc(ipc, *state->host, [request, cors](const IpcReply& reply) {
    finish(request, reply.status, reply.contentType, reply.body, cors);
    g_object_unref(request);
  });
}

// The same commands over WebKit's script message channel: one message to this process and
// one answer back, where a fetch of ipc://localhost/ takes a resource load with its own
// messages for the response, the data and the end. The log tailer asks every 750 ms and the
// overlay is sent every change, all evening, so the difference is paid all the time.
// A message is "<percent-encoded command>\n<JSON arguments>"; the answer is an object
// {s: status, b: body}, the body JSON text or the error text.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCValue* message;  // keeps the context the answer is made in
};

void answer(PendingReply pending, const IpcReply& given) {
  JSCContext* context = jsc_value_get_context(pending.message);
  // WebKit hands a typed array to the page as a plain object of numbered properties: a
  // command that answers bytes is for the ipc scheme, which carries them as they are.
  const IpcReply reply = given.contentType != "application/octet-stream"
                             ? given
                             : IpcReply{400, "text/plain; charset=utf-8",
                                        "this command answers bytes, which the message channel does not carry: "
                                        "send it to ipc://localhost/"};
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  JSCValue* body = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  JSCValue* status = jsc_value_new_number(context, reply.status);
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(object, "s", status);
  jsc_value_object_set_property(object, "b", body);
  webkit_script_message_reply_return_value(pending.reply, object);
  g_object_unref(object);
  g_object_unref(status);
  g_object_unref(body);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.message);
}

gboolean onCommandMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  PendingReply pending{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(message))};
  const char* page = webkit_web_view_get_uri(view);
  if (gState == nullptr || page == nullptr || !isOwnPage(page, gState->pageOrigin)) {
    answer(pending, {403, "text/plain; charset=utf-8", kNotOwnPage});
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    answer(pending, {400, "text/plain; charset=utf-8", "a host command is sent as text"});
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(message);
  const std::string text = raw != nullptr ? raw : "";
  g_free(raw);
  const std::size_t split = text.find('\n');
  IpcRequest ipc{"POST", "/" + text.substr(0, split), split == std::string::npos ? "" : text.substr(split + 1),
                 gState->labelOf(view)};
  // The folder picker answers after this returns; the reply is held until then.
  handleIpc(ipc, *gState->host, [pending](const IpcReply& r) { answer(pending, r); });
  return TRUE;
}

}  // namespace

void attachCommandChannel(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandChannel, nullptr)) {
    // The page then sends its commands over ipc://localhost/ as before.
    std::fprintf(stderr, "tolven: cannot open the command channel of a page; it uses the ipc scheme\n");
    return;
  }
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kCommandChannel).c_str(),
                   G_CALLBACK(onCommandMessage), view);
}

void registerSchemes(WebKitWebContext* context, const AssetTable& assets, const std::string& csp,
                     const std::string& pageOrigin, HostServices& host,
                     std::function<std::string(WebKitWebView*)> labelOf) {
  // One context per process, living as long as the process.
  static SchemeState stateStorage;
  stateStorage = SchemeState{&assets, csp, pageOrigin, &host, std::move(labelOf)};
  SchemeState* state = &stateStorage;
  gState = state;
  webkit_web_context_register_uri_scheme(context, kAppScheme, serveAsset, state, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serveIpc, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the private origin gets what secure contexts get (crypto.randomUUID and the like).
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace tolven::linux_host
