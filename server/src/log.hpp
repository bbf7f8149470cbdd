#pragma once
// Structured logs: one JSON object per line on stderr. Callers pass fields
// explicitly; install ids, raw log lines and request bodies are never logged.
#include <nlohmann/json.hpp>
#include <string>

namespace presence::log {

void info(const std::string& event, nlohmann::json fields = nlohmann::json::object());
void warn(const std::string& event, nlohmann::json fields = nlohmann::json::object());
void error(const std::string& event, nlohmann::json fields = nlohmann::json::object());
void setQuiet(bool quiet);

}  // namespace presence::log
