/*
 * Reads a release feed's JSON into a Manifest, checks each field's type and form, and picks this
 * platform's package from it. checkForRelease drives the path: it fetches each endpoint in turn
 * and hands a 2xx body to parseManifest. It compares the manifest's version with the running one,
 * and only for a newer version calls selectPackage to build a Release. Problems travel as text in
 * Parsed and CheckOutcome; the JSON parser's exception is caught and turned into such text.
 */
#include "update_manifest.h"

#include <nlohmann/json.hpp>

namespace tolven::update {
namespace {

using json = nlohmann::json;

// Reads exactly n decimal digits starting at `at` into out, e.g. "2026-04" at 0 with n 4 gives
// 2026; false when the text is too short or a character is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Expects month in 1..12, which isRfc3339 checks first by short-circuit; February has 29 days in
// 2000 and 2024 but 28 in 1900.
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Absent and null both give nullopt with error untouched; only a non-string sets error, so callers
// test error after each call to tell the cases apart.
std::optional<std::string> optionalText(const json& object, const char* key, std::string& error) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string("invalid value for `") + key + "`: expected text";
    return std::nullopt;
  }
  return it->get<std::string>();
}

PackageEntry readEntry(const json& object, std::string& error) {
  PackageEntry entry;
  entry.url = optionalText(object, "url", error);
  // The signature is read only while no error is set, so the first bad field is the one reported.
  if (error.empty()) entry.signature = optionalText(object, "signature", error);
  return entry;
}

bool isWebAddress(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

bool isRfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return false;
  }
  // A second of 60 passes, allowing a leap second.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit after the dot; "12:00:00." fails.
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  // Only a lone Z or a ±hh:mm offset may follow; for "2026-04-01T12:00:00.5+02:00" the fraction
  // ends at 21, and 21 + 6 equals the length 27.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  int offHour, offMinute;
  return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2, offHour) && s[at + 3] == ':' &&
         digits(s, at + 4, 2, offMinute) && offHour <= 23 && offMinute <= 59;
}

Parsed<Manifest> parseManifest(std::string_view body) {
  const auto fail = [](std::string text) { return Parsed<Manifest>{std::nullopt, std::move(text)}; };
  // The size limit is tested before parsing, so an oversized body never reaches the JSON parser.
  if (body.size() > kMaxManifestBytes) return fail("the release JSON is larger than 1 MiB");
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {
    return fail(std::string("the release JSON could not be read: ") + e.what());
  }
  if (!doc.is_object()) return fail("the release JSON is not an object");

  Manifest m;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return fail("the `version` field was not set on the updater response");
  m.versionText = version->get<std::string>();
  const auto parsed = parseSemVer(m.versionText);
  if (!parsed) return fail("invalid value for `version`: \"" + m.versionText + "\" is not a semantic version");
  m.version = *parsed;

  std::string error;
  m.notes = optionalText(doc, "notes", error);
  if (!error.empty()) return fail(error);
  m.pubDate = optionalText(doc, "pub_date", error);
  if (!error.empty()) return fail(error);
  if (m.pubDate && !isRfc3339(*m.pubDate)) {
    return fail("invalid value for `pub_date`: \"" + *m.pubDate + "\" is not an RFC 3339 date-time");
  }

  const auto platforms = doc.find("platforms");
  // A null "platforms" counts as absent, so the top-level url and signature are read instead.
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid value for `platforms`: expected an object");
    m.hasPlatforms = true;
    // Every platform entry is checked, not only this build's, so a malformed entry for another
    // platform rejects the whole manifest.
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return fail("invalid value for `platforms." + key + "`: expected an object");
      m.platforms[key] = readEntry(value, error);
      if (!error.empty()) return fail(error);
    }
  } else {
    m.flat = readEntry(doc, error);
    if (!error.empty()) return fail(error);
  }
  return {std::move(m), {}};
}

Parsed<Release> selectPackage(const Manifest& manifest, const std::string& platform) {
  const auto fail = [](std::string text) { return Parsed<Release>{std::nullopt, std::move(text)}; };
  PackageEntry entry = manifest.flat;
  // With "platforms" present the flat fields were never read, so a missing platform key is an
  // error even when top-level url and signature exist.
  if (manifest.hasPlatforms) {
    const auto it = manifest.platforms.find(platform);
    if (it == manifest.platforms.end()) {
      return fail("the platform `" + platform + "` was not found on the response `platforms` object");
    }
    entry = it->second;
  }
  if (!entry.url) return fail("the `url` field was not set on the updater response");
  if (!entry.signature) return fail("the `signature` field was not set on the updater response");
  if (!isWebAddress(*entry.url)) return fail("invalid value for `url`: only http and https addresses are accepted");
  return {Release{manifest.versionText, manifest.notes, manifest.pubDate, *entry.url, *entry.signature}, {}};
}

CheckOutcome checkForRelease(const std::vector<std::string>& endpoints, const SemVer& current, const Fetch& fetch,
                             const std::string& platform) {
  std::optional<std::string> lastError;
  std::optional<Manifest> found;
  for (const auto& endpoint : endpoints) {
    const FetchReply reply = fetch(endpoint);
    // Unreached endpoints and non-2xx answers leave no error; if none yields a manifest, valid or
    // broken, the outcome is kNoValidRelease.
    if (!reply.reached || reply.status < 200 || reply.status > 299) continue;
    // "No content" is a feed's way of saying there is nothing newer.
    if (reply.status == 204) return {};
    auto parsed = parseManifest(reply.body);
    if (parsed.value) {
      found = std::move(parsed.value);
      lastError.reset();
      break;
    }
    // A broken manifest is reported unless a later endpoint serves a valid one.
    lastError = parsed.error;
  }
  if (lastError) return {lastError, std::nullopt};
  if (!found) return {std::string(kNoValidRelease), std::nullopt};
  // An equal or older version is up to date and selectPackage is never consulted, so an old
  // manifest lacking this platform raises no error.
  if (!(found->version > current)) return {};
  auto release = selectPackage(*found, platform);
  if (!release.value) return {release.error, std::nullopt};
  return {std::nullopt, std::move(release.value)};
}

}  // namespace tolven::update
