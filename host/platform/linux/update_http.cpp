/*
 * An HTTP client for updates built on libcurl. get fetches a small answer, such as a manifest,
 * into memory; download fetches a package and reports progress events. Both build an easy handle
 * with makeRequest, wired to a Sink on the caller's stack whose address libcurl keeps for the
 * whole curl_easy_perform. onData appends each chunk under a byte cap and batches progress.
 * onProgress asks a TransferWatch whether the transfer is too slow. After perform, the Sink's
 * flags choose the error message.
 */
#include "update_http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tolven::linux_host {
namespace {

// The deleter lets the unique_ptr release the handle on every return path.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// A function-local static, so curl_global_init runs once even when first calls race. A failed init
// is not retried.
void initOnce() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

struct Sink {
  std::string* body;
  std::uint64_t maxBytes;
  update::TransferWatch watch;
  std::optional<std::string> tooSlow{};
  bool tooLarge = false;
  CURL* curl = nullptr;
  const update::DownloadEvents* events = nullptr;
  bool started = false;
  std::uint64_t pending = 0;  // received but not yet reported
  std::chrono::steady_clock::time_point lastReport{};

  // Called on the first chunk and again after a successful perform; the flag makes the started
  // event fire at most once, and always before any progress. Without a Content-Length, libcurl
  // reports -1, which becomes nullopt. For get, events is null and nothing fires.
  void start() {
    if (started || events == nullptr) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (events->started) {
      events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
  }

  // Chunks are merged into one report per 50 ms: the page redraws per report, and the
  // sum of the reported lengths stays the number of bytes received.
  void report(bool force) {
    if (events == nullptr || pending == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // With 16 KiB chunks at 0, 10, 20 and 60 ms, the first is reported at once because lastReport
    // starts at the clock's epoch. The next two are held back, and at 60 ms 48 KiB is reported.
    if (!force && now - lastReport < std::chrono::milliseconds(50)) return;
    lastReport = now;
    if (events->progress) events->progress(pending);
    pending = 0;
  }
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The cap is checked before appending. With maxBytes 1000 and 900 bytes held, a 200-byte chunk
  // trips it. Returning a count other than n makes libcurl fail with a write error, and both
  // callers then clear the body.
  if (sink->body->size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;  // curl stops with a write error
  }
  // start comes before the first append and report, so started always precedes progress.
  sink->start();
  sink->body->append(data, n);
  sink->pending += n;
  sink->report(false);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  // The watch's verdict is stored, so the caller can name the reason after perform returns; a
  // non-zero return makes libcurl abort the transfer.
  sink->tooSlow = sink->watch.check(sink->body->size(), std::chrono::steady_clock::now());
  return sink->tooSlow ? 1 : 0;  // non-zero ends the transfer
}

std::unique_ptr<CURL, CurlFree> makeRequest(const std::string& url, const std::string& userAgent, Sink& sink) {
  initOnce();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  // Stored so Sink::start can ask this handle for the content length.
  sink.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // A redirect to file:, ftp: or any other scheme is refused, not followed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // libcurl calls this at least once a second, also while nothing arrives.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  // Stops libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Refuses early when the server announces a larger length, with CURLE_FILESIZE_EXCEEDED; onData
  // catches bodies that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxBytes));
  // An empty string accepts every encoding libcurl supports. Bodies arrive decoded, so the cap
  // counts decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  return curl;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::string userAgent, update::TransferLimits packageLimits,
                               update::TransferLimits manifestLimits)
    : userAgent_(std::move(userAgent)), packageLimits_(packageLimits), manifestLimits_(manifestLimits) {}

// Uses the manifest limits and no FAILONERROR, so a 404 still counts as reached and its status is
// returned for the caller to judge.
update::FetchReply CurlHttpClient::get(const std::string& url, std::size_t maxBytes) {
  update::FetchReply reply;
  Sink sink{&reply.body, maxBytes, update::TransferWatch(manifestLimits_, std::chrono::steady_clock::now())};
  auto curl = makeRequest(url, userAgent_, sink);
  if (!curl) {
    reply.error = "the HTTP client could not be created";
    return reply;
  }
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    // tooLarge is tested first because a cap hit in onData also surfaces as a write error code.
    reply.error = sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED ? "the answer is too large"
                  : sink.tooSlow                                    ? *sink.tooSlow
                                                                    : curl_easy_strerror(code);
    reply.body.clear();
    return reply;
  }
  reply.reached = true;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::optional<std::string> CurlHttpClient::download(const std::string& url, std::uint64_t maxBytes, std::string& body,
                                                    const update::DownloadEvents& events) {
  body.clear();
  Sink sink{&body, maxBytes, update::TransferWatch(packageLimits_, std::chrono::steady_clock::now())};
  sink.events = &events;
  auto curl = makeRequest(url, userAgent_, sink);
  if (!curl) return std::string("Download failed: the HTTP client could not be created");
  // A 404 or 500 page is not a package.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    body.clear();
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return std::string("Download failed: the package is too large");
    if (sink.tooSlow) return "Download failed: " + *sink.tooSlow;
    return std::string("Download failed: ") + curl_easy_strerror(code);
  }
  // After a successful transfer, started still fires for an empty body, the remainder held back by
  // the 50 ms batching is flushed, and then finished fires.
  sink.start();
  sink.report(true);
  if (events.finished) events.finished();
  return std::nullopt;
}

}  // namespace tolven::linux_host
