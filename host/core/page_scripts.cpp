/*
 * Builds JavaScript source for the web views: the page info global and calls into the page's
 * dispatcher, every value written as a compact JSON literal.
 */
#include "page_scripts.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

// Invalid UTF-8 is replaced, so one bad byte in a name cannot lose the whole event.
std::string scriptLiteral(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string injectedScript(const PageInfo& info) {
  json value = {{"label", info.label},         {"name", info.name},
                {"version", info.version},     {"identifier", info.identifier},
                {"home", info.home},           {"documents", info.documents},
                {"localData", info.localData}};
  // Optional fields are left out rather than written as empty or false.
  if (!info.steamCompatData.empty()) value["steamCompatData"] = info.steamCompatData;
  if (info.automation) value["automation"] = true;
  if (info.noTray) value["noTray"] = true;
  return "window.__TOLVEN__ = " + scriptLiteral(value) + ";";
}

std::string dispatchScript(const std::string& event, const json& payload) {
  // The && chain makes the call do nothing while the page has no dispatcher.
  return "window.__TOLVEN__&&window.__TOLVEN__.dispatch&&window.__TOLVEN__.dispatch(" + scriptLiteral(event) + "," +
         scriptLiteral(payload) + ")";
}

}  // namespace tolven
