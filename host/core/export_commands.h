#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// Writing the journal out: a set of text files into a new folder inside a folder the user
// picked. The new folder is filled under a hidden temporary name and renamed into place
// when every file is written, so an export is either all there or not there at all, and a
// second export beside the first takes the next free name ("… (2)") instead of replacing it.
//
//   export_write {folder, name, files: [{name, contents}]} -> {path}
namespace tolven {

inline constexpr std::uint64_t kMaxExportBytes = 256ull << 20;
inline constexpr std::size_t kMaxExportFiles = 50000;

// Nothing when `name` may name a file or the export's folder, else why not.
std::optional<std::string> checkExportName(std::string_view name);

CommandResult exportWrite(const std::string& folder, const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tolven
