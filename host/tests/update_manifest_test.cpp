/*
 * Exercises the update-check code through table-driven cases. It covers parseSemVer's accept and
 * refuse rules and its precedence order, isRfc3339, and parseManifest's error texts. It also
 * covers selectPackage's choice between the linux-x86_64 platform entry and the flat url/signature
 * pair, and checkForRelease's walk over endpoints through a fake fetch. Each row streams its own
 * input into the failure message, so a failing row names itself. Feed records every address asked,
 * so the tests can count how many endpoints a check touched before it stopped.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/update_manifest.h"
#include "core/update_version.h"

namespace tolven::update {
namespace {

TEST(SemVer, ReadsValidAndRefusesInvalidVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // One leading v is allowed but not two. Leading zeros in a numeric part or numeric prerelease
  // identifier are refused, as are empty identifiers, trailing - or +, surrounding spaces,
  // non-ASCII text and a twenty-digit major part.
  const Case cases[] = {
      {"0.1.0", true},        {"v1.2.3", true},         {"1.0.0-alpha.1", true}, {"1.0.0+build.7", true},
      {"1.0.0-rc.1+b", true}, {"10.20.30", true},       {"1.2", false},          {"1.2.3.4", false},
      {"01.2.3", false},      {"1.2.3-01", false},      {"1.2.3-", false},       {"1.2.3+", false},
      {"1.2.3-a..b", false},  {"1.2.x", false},         {"", false},             {" 1.2.3", false},
      {"1.2.3 ", false},      {"vv1.2.3", false},       {"1.2.3-ä", false},      {"99999999999999999999.0.0", false},
  };
  // Only acceptance is checked here; the parsed parts are checked through compare in the next
  // test.
  for (const auto& c : cases) EXPECT_EQ(parseSemVer(c.text).has_value(), c.valid) << c.text;
}

// The list pins each precedence rule. A prerelease ranks below its release, and a shorter
// identifier list ranks below a longer one with the same start (alpha < alpha.1). Numeric
// identifiers rank below alphanumeric ones (alpha.1 < alpha.beta) and compare as numbers (beta.2 <
// beta.11), and so do the core parts (1.1.0 < 1.10.0).
TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks strictly above the one before it.
  const char* ordered[] = {"0.9.9",         "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",            "1.0.1",
                           "1.1.0",         "1.10.0",        "2.0.0"};
  // Each adjacent pair is compared both ways, so compare must give opposite signs rather than
  // merely a nonzero result.
  for (std::size_t i = 1; i < std::size(ordered); ++i) {
    const auto lower = *parseSemVer(ordered[i - 1]);
    const auto higher = *parseSemVer(ordered[i]);
    EXPECT_LT(compare(lower, higher), 0) << ordered[i - 1] << " < " << ordered[i];
    EXPECT_GT(compare(higher, lower), 0) << ordered[i] << " > " << ordered[i - 1];
  }
  // The leading v is ignored as well, since the second text carries it.
  EXPECT_EQ(compare(*parseSemVer("1.2.3+a"), *parseSemVer("v1.2.3+b")), 0);  // build metadata does not count
}

TEST(Rfc3339, AcceptsTimesAndRefusesOthers) {
  // Lowercase t and z are accepted. A fraction needs at least one digit, an offset needs a
  // two-digit hour, 29 February holds only in a leap year, hour 24 is refused, and nothing may
  // follow the zone.
  const std::map<std::string, bool> cases{
      {"2026-04-01T12:00:00Z", true},       {"2026-04-01t12:00:00z", true},      {"2026-04-01T12:00:00.123Z", true},
      {"2026-04-01T12:00:00+02:00", true},  {"2024-02-29T00:00:00Z", true},      {"2026-04-01", false},
      {"2026-04-01 12:00:00Z", false},      {"2026-13-01T12:00:00Z", false},     {"2023-02-29T00:00:00Z", false},
      {"2026-04-01T24:00:00Z", false},      {"2026-04-01T12:00:00", false},      {"2026-04-01T12:00:00.Z", false},
      {"2026-04-01T12:00:00+2:00", false},  {"yesterday", false},                {"2026-04-01T12:00:00Zjunk", false},
  };
  // The map iterates in key order, not in the order written, which does not matter since each row
  // stands alone.
  for (const auto& [text, valid] : cases) EXPECT_EQ(isRfc3339(text), valid) << text;
}

TEST(Manifest, RefusesBadManifestsWithTheUpdatersTexts) {
  struct Case {
    const char* body;
    const char* error;  // the start of the expected text
  };
  // A non-text version reads as not set, the same as a missing one. A bad platform entry is named
  // by its dotted path, platforms.linux-x86_64.
  const Case cases[] = {
      {"not json", "the release JSON could not be read"},
      {"[1,2]", "the release JSON is not an object"},
      {R"({"notes":"x"})", "the `version` field was not set on the updater response"},
      {R"({"version":7})", "the `version` field was not set on the updater response"},
      {R"({"version":"1.2"})", "invalid value for `version`: \"1.2\""},
      {R"({"version":"1.2.0","pub_date":"last tuesday"})", "invalid value for `pub_date`:"},
      {R"({"version":"1.2.0","pub_date":12})", "invalid value for `pub_date`: expected text"},
      {R"({"version":"1.2.0","notes":["a"]})", "invalid value for `notes`: expected text"},
      {R"({"version":"1.2.0","platforms":[]})", "invalid value for `platforms`: expected an object"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":"x"}})", "invalid value for `platforms.linux-x86_64`"},
      {R"({"version":"1.2.0","url":5})", "invalid value for `url`: expected text"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseManifest(c.body);
    EXPECT_FALSE(parsed.value) << c.body;
    // rfind with start position 0 can only match at the front, so this is a starts-with test
    // against the expected prefix.
    EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << c.body << " gave: " << parsed.error;
  }
  // A body one byte over kMaxManifestBytes is refused even though it is only white space, so the
  // size limit is applied regardless of content.
  EXPECT_FALSE(parseManifest(std::string(kMaxManifestBytes + 1, ' ')).value);
}

// When a platforms object is present, only its linux-x86_64 entry counts, and the flat
// url/signature is not used as a fallback (third row). Either form needs both url and signature,
// and http and https URLs are accepted while a file URL is refused.
TEST(Manifest, PicksThisPlatformOrTheFlatPackage) {
  struct Case {
    const char* body;
    const char* url;    // expected, or null when refused
    const char* error;  // the refusal
  };
  const Case cases[] = {
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"s"},
          "darwin-x86_64":{"url":"https://h/mac","signature":"m"}}})",
       "https://h/p.tar.gz", nullptr},
      {R"({"version":"1.2.0","url":"http://h/flat.tar.gz","signature":"s"})", "http://h/flat.tar.gz", nullptr},
      {R"({"version":"1.2.0","platforms":{"darwin-x86_64":{"url":"https://h/mac","signature":"m"}},
          "url":"https://h/flat","signature":"s"})",
       nullptr, "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {R"({"version":"1.2.0","signature":"s"})", nullptr, "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://h/p"})", nullptr, "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", nullptr,
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})", nullptr,
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"file:///etc/passwd","signature":"s"})", nullptr,
       "invalid value for `url`: only http and https addresses are accepted"},
  };
  for (const auto& c : cases) {
    const auto manifest = parseManifest(c.body);
    // Every row must parse; the refusals in this table come from selectPackage alone.
    ASSERT_TRUE(manifest.value) << c.body << ": " << manifest.error;
    const auto release = selectPackage(*manifest.value);
    if (c.url != nullptr) {
      ASSERT_TRUE(release.value) << release.error;
      EXPECT_EQ(release.value->url, c.url);
      // The chosen package carries the manifest's version alongside its URL.
      EXPECT_EQ(release.value->version, "1.2.0");
    } else {
      EXPECT_FALSE(release.value) << c.body;
      EXPECT_EQ(release.error, c.error);
    }
  }
}

// Endpoint answers by address, for the order and fallback rules of the check.
struct Feed {
  // Replies keyed by exact address; an address with no entry answers as a failed connection with
  // status 0.
  std::map<std::string, FetchReply> replies;
  std::vector<std::string> asked;
  // The lambda captures this, so the Feed must outlive every call of the returned Fetch.
  Fetch fetch() {
    return [this](const std::string& url) {
      asked.push_back(url);
      const auto it = replies.find(url);
      return it == replies.end() ? FetchReply{false, 0, "", "Couldn't connect to server"} : it->second;
    };
  }
};

// A transport success with HTTP 200 and the given body.
FetchReply ok(std::string body) { return {true, 200, std::move(body), ""}; }

// Version 1.3.0 is newer than the 1.2.0 the check tests run as, so this body always offers a
// release.
const std::string kValid =
    R"({"version":"1.3.0","notes":"Fixes","pub_date":"2026-04-01T12:00:00Z","url":"https://h/p","signature":"s"})";

TEST(Check, TriesTheEndpointsInOrder) {
  const auto current = *parseSemVer("1.2.0");
  struct Case {
    const char* name;
    std::map<std::string, FetchReply> replies;
    std::optional<std::string> version;  // the release offered
    std::optional<std::string> error;
    std::size_t asked;
  };
  // A failed connection, a 404 or 500, or an unparsable body moves on to the next endpoint. If
  // none yields a release, a manifest error seen earlier is reported rather than kNoValidRelease
  // ("broken then down"). A same or older version, even without a URL, ends the check at once with
  // neither release nor error. A newer version missing its URL is an error without trying e2, and
  // a 204 means no update.
  const std::vector<Case> cases{
      {"first valid", {{"e1", ok(kValid)}}, "1.3.0", std::nullopt, 1},
      {"first down, second valid", {{"e2", ok(kValid)}}, "1.3.0", std::nullopt, 2},
      {"first 404, second valid", {{"e1", {true, 404, "nope", ""}}, {"e2", ok(kValid)}}, "1.3.0", std::nullopt, 2},
      {"first broken, second valid", {{"e1", ok("{")}, {"e2", ok(kValid)}}, "1.3.0", std::nullopt, 2},
      {"both down", {}, std::nullopt, std::string(kNoValidRelease), 2},
      {"both 500", {{"e1", {true, 500, "", ""}}, {"e2", {true, 500, "", ""}}}, std::nullopt,
       std::string(kNoValidRelease), 2},
      {"broken then down", {{"e1", ok(R"({"version":"x"})")}}, std::nullopt,
       std::string("invalid value for `version`: \"x\" is not a semantic version"), 2},
      {"same version", {{"e1", ok(R"({"version":"1.2.0","url":"https://h/p","signature":"s"})")}}, std::nullopt,
       std::nullopt, 1},
      {"older version", {{"e1", ok(R"({"version":"v1.1.9","url":"https://h/p","signature":"s"})")}}, std::nullopt,
       std::nullopt, 1},
      {"same version without url", {{"e1", ok(R"({"version":"1.2.0"})")}}, std::nullopt, std::nullopt, 1},
      {"newer without url", {{"e1", ok(R"({"version":"1.3.0","signature":"s"})")}}, std::nullopt,
       std::string("the `url` field was not set on the updater response"), 1},
      {"no content", {{"e1", {true, 204, "", ""}}, {"e2", ok(kValid)}}, std::nullopt, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // Each case gets its own copy of the replies and an empty record of addresses.
    Feed feed{c.replies, {}};
    // Endpoints are tried in the given order, e1 then e2.
    const auto outcome = checkForRelease({"e1", "e2"}, current, feed.fetch());
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(outcome.release ? std::optional<std::string>(outcome.release->version) : std::nullopt, c.version)
        << c.name;
    EXPECT_EQ(feed.asked.size(), c.asked) << c.name;
  }
}

// The optional notes and publication date are carried into the offered release unchanged.
TEST(Check, OffersTheReleaseWithItsNotes) {
  Feed feed{{{"e1", ok(kValid)}}, {}};
  const auto outcome = checkForRelease({"e1"}, *parseSemVer("1.2.0"), feed.fetch());
  ASSERT_TRUE(outcome.release);
  EXPECT_EQ(outcome.release->notes, "Fixes");
  EXPECT_EQ(outcome.release->pubDate, "2026-04-01T12:00:00Z");
  EXPECT_EQ(outcome.release->url, "https://h/p");
  EXPECT_EQ(outcome.release->signature, "s");
}

}  // namespace
}  // namespace tolven::update
