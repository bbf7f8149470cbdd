// The WebView2 glue: thin on purpose. What is served, which navigation is allowed and what
// a command does are host/core's decisions (assets, navigation, ipc); this file only
// translates WebView2's objects to and from them. It cannot run on the build machines (no
// WebView2 runtime under Wine), so it is compiled on every build and checked by hand on
// Windows (README).
#include "webview.h"

#include <WebView2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <memory>

#include "com_callback.h"
#include "core/ipc.h"
#include "core/navigation.h"
#include "wide.h"

namespace tolven::win {
namespace {

using json = nlohmann::ordered_json;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Takes a COM string WebView2 hands out and frees it.
std::string take(LPWSTR text) {
  // A null pointer becomes an empty string; CoTaskMemFree is called either way, and it accepts
  // null.
  std::string result = text != nullptr ? narrow(text) : "";
  CoTaskMemFree(text);
  return result;
}

std::string readStream(IStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  char chunk[16384];
  // Reads 16 KiB at a time until a read fails or returns nothing, so a 40000-byte body arrives as
  // 16384, 16384 and 7232 bytes.
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) body.append(chunk, got);
  return body;
}

std::wstring headerText(const std::string& contentType, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = "Content-Type: " + contentType;
  for (const auto& [name, value] : headers) {
    // Content-Type comes only from contentType; an entry with exactly that name is skipped so the
    // header is not sent twice.
    if (name != "Content-Type") text += "\r\n" + name + ": " + value;
  }
  return widen(text);
}

void respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args, int status,
             const std::string& contentType, const std::string& body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  ICoreWebView2WebResourceResponse* response = nullptr;
  // Only 200 carries the reason "OK"; every other status, 403 or 404 alike, carries "Error".
  const std::wstring reason = status == 200 ? L"OK" : L"Error";
  environment->CreateWebResourceResponse(stream, status, reason.c_str(), headerText(contentType, headers).c_str(),
                                         &response);
  if (response != nullptr) {
    args->put_Response(response);
    response->Release();
  }
  if (stream != nullptr) stream->Release();
}

bool ownPage(ICoreWebView2* view, const std::string& origin) {
  LPWSTR source = nullptr;
  view->get_Source(&source);
  // Judges the page the view shows now, not the request's URI, so a request made while a foreign
  // page is loaded is refused even when it targets the origin.
  return isOwnPage(take(source), origin);
}

constexpr const char* kNotOwnPage = "host commands are only available to Tolven's own pages";

// Everything a window's handlers need, alive as long as the process.
struct Wiring {
  // Borrowed pointers: the environment is the reference taken once for the process, while setup
  // and host are the references given to createWebViews.
  ICoreWebView2Environment* environment;
  const PageSetup* setup;
  HostServices* host;
  // The window's label, sent with every command so the host knows which window asked.
  std::string label;
};

void serveRequest(Wiring& wiring, ICoreWebView2* view, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  args->get_Request(&request);
  if (request == nullptr) return;
  LPWSTR rawUri = nullptr, rawMethod = nullptr;
  request->get_Uri(&rawUri);
  request->get_Method(&rawMethod);
  const std::string uri = take(rawUri), method = take(rawMethod);
  // Whatever follows the origin gets a leading "/": with a 20-character origin, a 30-character URI
  // yields "/" plus its last 10 characters, and a URI no longer than the origin yields "/".
  const std::string path = "/" + uri.substr(std::min(uri.size(), wiring.setup->origin.size()));
  // A path outside the IPC prefix is a static asset, answered at once by the core's asset server
  // under the page's CSP.
  if (path.rfind(kIpcPath, 0) != 0) {
    const AssetResponse asset = serve(*wiring.setup->assets, {path}, wiring.setup->csp);
    respond(wiring.environment, args, asset.status, asset.contentType, asset.body, asset.headers);
    request->Release();
    return;
  }
  IStream* content = nullptr;
  request->get_Content(&content);
  // Strips the IPC prefix but its last character, which then starts the command path handed to the
  // core.
  IpcRequest ipc{method, path.substr(std::string(kIpcPath).size() - 1), readStream(content), wiring.label};
  if (content != nullptr) content->Release();
  request->Release();
  // The request and its body are read before the origin check; the 403 goes out at once, without a
  // deferral.
  if (!ownPage(view, wiring.setup->origin)) {
    respond(wiring.environment, args, 403, "text/plain; charset=utf-8", kNotOwnPage, {});
    return;
  }
  // The folder picker answers after this handler returned: the request waits on a deferral.
  ICoreWebView2Deferral* deferral = nullptr;
  // The args and the deferral stay alive until the reply runs, which completes the deferral and
  // then drops the args reference, so handleIpc may answer at any later time.
  args->GetDeferral(&deferral);
  args->AddRef();
  ICoreWebView2Environment* environment = wiring.environment;
  handleIpc(ipc, *wiring.host, [environment, args, deferral](const IpcReply& reply) {
    respond(environment, args, reply.status, reply.contentType, reply.body, {});
    if (deferral != nullptr) {
      deferral->Complete();
      deferral->Release();
    }
    args->Release();
  });
}

// A command over the web-message channel: "<id>\n<command>\n<JSON arguments>"; the answer
// is {id, s: status, b: body}, as the page's bridge reads it.
void onWebMessage(Wiring& wiring, ICoreWebView2* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR rawSource = nullptr, rawMessage = nullptr;
  args->get_Source(&rawSource);
  const std::string source = take(rawSource);
  // A message that is not a string gets no answer at all.
  if (FAILED(args->TryGetWebMessageAsString(&rawMessage))) return;
  const std::string message = take(rawMessage);
  // For "7\nping\n{}" the id is "7", the command path "/ping" and the body "{}"; a message with no
  // newline is all id, so the command path becomes "/".
  const std::size_t idEnd = message.find('\n');
  const std::string id = message.substr(0, idEnd);
  const std::string rest = idEnd == std::string::npos ? "" : message.substr(idEnd + 1);
  // The view is held for the reply, which may come after this handler returns; answer releases it,
  // so it must run exactly once per message, the refusal included.
  view->AddRef();
  const auto answer = [view, id](const IpcReply& given) {
    // Bytes cannot travel in a JSON string, so a byte reply becomes a 400 with a text explanation.
    const IpcReply reply = given.contentType != "application/octet-stream"
                               ? given
                               : IpcReply{400, "text/plain; charset=utf-8",
                                          "this command answers bytes, which the message channel does not carry"};
    const json envelope = {{"id", id}, {"s", reply.status}, {"b", reply.body}};
    // Invalid UTF-8 in the body is replaced instead of making dump throw, and the indent of -1
    // gives compact JSON.
    view->PostWebMessageAsJson(widen(envelope.dump(-1, ' ', false, json::error_handler_t::replace)).c_str());
    view->Release();
  };
  if (!isOwnPage(source, wiring.setup->origin)) return answer({403, "text/plain; charset=utf-8", kNotOwnPage});
  const std::size_t split = rest.find('\n');
  // Every message-channel command goes to the core as a POST, with the text after the second
  // newline as its body, empty when there is none.
  IpcRequest ipc{"POST", "/" + rest.substr(0, split), split == std::string::npos ? "" : rest.substr(split + 1),
                 wiring.label};
  handleIpc(ipc, *wiring.host, answer);
}

void openExternally(const std::string& uri) {
  ShellExecuteW(nullptr, L"open", widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void wireView(WebWindow& window, ICoreWebView2* view, Wiring& wiring) {
  EventRegistrationToken token{};
  const std::string origin = wiring.setup->origin;
  // Against the dev server only the commands are ours; its pages come from it.
  const std::string served = wiring.setup->dev ? origin + std::string(kIpcPath).substr(1) + "*" : origin + "*";
  view->AddWebResourceRequestedFilter(widen(served).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // Wiring is allocated once per window and never freed, so the handlers may hold it by reference.
  view->add_WebResourceRequested(
      makeHandler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [&wiring](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serveRequest(wiring, sender, args);
            return S_OK;
          }),
      &token);
  view->add_WebMessageReceived(makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
                                   IID_ICoreWebView2WebMessageReceivedEventHandler,
                                   [&wiring](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                     onWebMessage(wiring, sender, args);
                                     return S_OK;
                                   }),
                               &token);
  view->add_NavigationStarting(
      makeHandler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR rawUri = nullptr;
            BOOL userInitiated = FALSE;
            args->get_Uri(&rawUri);
            args->get_IsUserInitiated(&userInitiated);
            const std::string uri = take(rawUri);
            // Navigation the core allows proceeds; otherwise it is cancelled, and only an
            // OpenExternally verdict also hands the URI to the default browser.
            const NavigationVerdict verdict = judgeNavigation({uri, userInitiated != FALSE}, origin);
            if (verdict == NavigationVerdict::Allow) return S_OK;
            args->put_Cancel(TRUE);
            if (verdict == NavigationVerdict::OpenExternally) openExternally(uri);
            return S_OK;
          }),
      &token);
  // New windows never open; a link the user clicked to the web goes to the default browser.
  view->add_NewWindowRequested(makeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
                                   IID_ICoreWebView2NewWindowRequestedEventHandler,
                                   [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                     LPWSTR rawUri = nullptr;
                                     BOOL userInitiated = FALSE;
                                     args->get_Uri(&rawUri);
                                     args->get_IsUserInitiated(&userInitiated);
                                     // Marking the request handled without supplying a window
                                     // keeps WebView2 from opening one.
                                     args->put_Handled(TRUE);
                                     const std::string uri = take(rawUri);
                                     // Judged against an empty origin, so only the core's verdict
                                     // decides whether the default browser opens the URI.
                                     if (judgeNavigation({uri, userInitiated != FALSE}, "") ==
                                         NavigationVerdict::OpenExternally) {
                                       openExternally(uri);
                                     }
                                     return S_OK;
                                   }),
                               &token);
  // window.close() from the page is a close request: the window hides.
  HWND hwnd = window.state.hwnd;
  view->add_WindowCloseRequested(makeHandler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                     IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                     [hwnd](ICoreWebView2*, IUnknown*) {
                                       // Hidden, not destroyed: the window, its controller and its
                                       // wiring stay in place for the next show.
                                       ShowWindow(hwnd, SW_HIDE);
                                       return S_OK;
                                     }),
                                 &token);
}

void configure(WebWindow& window, ICoreWebView2* view, const PageSetup& setup) {
  ICoreWebView2Settings* settings = nullptr;
  view->get_Settings(&settings);
  if (settings != nullptr) {
    // Dev tools follow the dev flag; the status bar and zoom controls are always off.
    settings->put_AreDevToolsEnabled(setup.dev ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->Release();
  }
  ICoreWebView2Controller2* controller2 = nullptr;
  if (SUCCEEDED(window.controller->QueryInterface(IID_ICoreWebView2Controller2,
                                                  reinterpret_cast<void**>(&controller2)))) {
    const Rgba& c = window.state.def->background;
    // Channels are fractions from 0 to 1, scaled and rounded to bytes: 0.5 gives 128 and 1 gives
    // 255.
    const auto byte = [](double v) { return static_cast<BYTE>(v * 255 + 0.5); };
    // COREWEBVIEW2_COLOR takes alpha first, then red, green and blue.
    controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{byte(c.alpha), byte(c.red), byte(c.green), byte(c.blue)});
    controller2->Release();
  }
  PageInfo info = setup.info;
  // Each window's script carries its own label over the shared page info, and it runs on every
  // document the view creates, before the page's own scripts.
  info.label = window.state.def->label;
  view->AddScriptToExecuteOnDocumentCreated(widen(injectedScript(info)).c_str(), nullptr);
}

}  // namespace

WebViewRuntime findWebViewRuntime(const std::wstring& programFolder) {
  WebViewRuntime runtime;
  // The loader is loaded from the program's folder by full path; programFolder must end with a
  // separator.
  runtime.loader = LoadLibraryW((programFolder + L"WebView2Loader.dll").c_str());
  if (runtime.loader == nullptr) {
    runtime.problem = "WebView2Loader.dll is missing beside tolven.exe (" + errorText(GetLastError()) + ")";
    return runtime;
  }
  auto version = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(runtime.loader, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR found = nullptr;
  // A loader without the version export counts as E_NOINTERFACE and ends in the same problem
  // below.
  const HRESULT result = version != nullptr ? version(nullptr, &found) : E_NOINTERFACE;
  runtime.version = take(found);
  // The loader handle is kept even without a runtime; a non-empty problem is how callers tell
  // failure.
  if (FAILED(result) || runtime.version.empty()) runtime.problem = "no installed WebView2 Runtime was found";
  return runtime;
}

std::string runtimeMissingMessage(const std::string& problem) {
  return "Tolven needs the Microsoft Edge WebView2 Runtime to show its windows, and " + problem +
         ". Windows 11 and current Windows 10 include it; otherwise install the Evergreen WebView2 Runtime "
         "from Microsoft: https://developer.microsoft.com/microsoft-edge/webview2/ , then start Tolven again.";
}

void createWebViews(const WebViewRuntime& runtime, const std::wstring& userDataFolder, std::vector<WebWindow>& windows,
                    const PageSetup& setup, HostServices& host, std::function<void(std::optional<std::string>)> done) {
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(runtime.loader, "CreateCoreWebView2EnvironmentWithOptions")));
  // Reported through done at once, before any asynchronous work starts.
  if (create == nullptr) return done("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
  // Shared because the environment callback and every controller callback may call it.
  auto finished = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  auto handler = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&windows, &setup, &host, finished](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(result) || environment == nullptr) {
          (*finished)("the WebView2 environment could not be created: " + errorText(static_cast<DWORD>(result)));
          return S_OK;
        }
        // One reference for the process; every Wiring points at it.
        environment->AddRef();
        // Counts the controllers still to succeed: with 2 windows, done gets nullopt on the second
        // success. A failed controller reports its error through the same callback.
        auto remaining = std::make_shared<std::size_t>(windows.size());
        for (WebWindow& window : windows) {
          // One Wiring per window, which its view's handlers use for the life of the process.
          auto* wiring = new Wiring{environment, &setup, &host, window.state.def->label};
          // The handler holds a reference to its element, so `windows` must not grow, shrink or
          // move while controllers are pending.
          environment->CreateCoreWebView2Controller(
              window.state.hwnd,
              makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                  [&window, &setup, wiring, remaining, finished](HRESULT made, ICoreWebView2Controller* controller) {
                    if (FAILED(made) || controller == nullptr) {
                      (*finished)("a web view could not be created: " + errorText(static_cast<DWORD>(made)));
                      return S_OK;
                    }
                    // The window keeps this reference, and get_CoreWebView2 gives it its own
                    // reference to the view.
                    controller->AddRef();
                    window.controller = controller;
                    controller->get_CoreWebView2(&window.view);
                    // Settings, the injected script and the handlers go in before Navigate, so the
                    // first document and the first request already meet them.
                    configure(window, window.view, setup);
                    wireView(window, window.view, *wiring);
                    fitWebView(window);
                    window.view->Navigate(widen(setup.origin + window.state.def->page).c_str());
                    if (--*remaining == 0) (*finished)(std::nullopt);
                    return S_OK;
                  }));
        }
        return S_OK;
      });
  // When the start itself fails, the error is reported here through the same shared callback.
  const HRESULT started = create(nullptr, userDataFolder.c_str(), nullptr, handler);
  if (FAILED(started)) (*finished)("the WebView2 environment could not be started: " + errorText(static_cast<DWORD>(started)));
}

void fitWebView(WebWindow& window) {
  // Before the controller exists there is nothing to size; createWebViews fits the view once it is
  // made.
  if (window.controller == nullptr) return;
  RECT bounds{};
  GetClientRect(window.state.hwnd, &bounds);
  // Client coordinates start at (0, 0), so the view fills the window's whole client area.
  window.controller->put_Bounds(bounds);
}

void runScript(WebWindow& window, const std::string& script) {
  // A script sent before the view exists is dropped, not queued; the null completion handler means
  // its result is ignored.
  if (window.view != nullptr) window.view->ExecuteScript(widen(script).c_str(), nullptr);
}

}  // namespace tolven::win
