#include "schemes.h"

#include <libsoup/soup.h>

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
    finish(request, 403, "text/plain; charset=utf-8", "host commands are only available to Tolven's own pages", cors);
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

}  // namespace

void registerSchemes(WebKitWebContext* context, const AssetTable& assets, const std::string& csp,
                     const std::string& pageOrigin, HostServices& host,
                     std::function<std::string(WebKitWebView*)> labelOf) {
  // One context per process, living as long as the process.
  static SchemeState stateStorage;
  stateStorage = SchemeState{&assets, csp, pageOrigin, &host, std::move(labelOf)};
  SchemeState* state = &stateStorage;
  webkit_web_context_register_uri_scheme(context, kAppScheme, serveAsset, state, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serveIpc, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the private origin gets what secure contexts get (crypto.randomUUID and the like).
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace tolven::linux_host
