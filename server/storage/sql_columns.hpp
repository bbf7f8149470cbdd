#pragma once
// SQL text built from a comma-separated column list whose first column is the key.
#include <algorithm>
#include <string>

namespace presence {

// "b = source.b, c = source.c" for the columns "a, b, c": what an upsert or an
// update from a row source assigns, the key left as it is.
inline std::string assignAfterKey(const std::string& columns, const std::string& source) {
  std::string out;
  for (std::size_t from = columns.find(',') + 1; from > 0 && from < columns.size();) {
    const auto comma = std::min(columns.find(',', from), columns.size());
    auto column = columns.substr(from, comma - from);
    column.erase(0, column.find_first_not_of(' '));
    out += (out.empty() ? "" : ", ") + column + " = " + source + "." + column;
    from = comma + 1;
  }
  return out;
}

}  // namespace presence
