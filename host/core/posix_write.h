#pragma once
// Writing a whole buffer to a descriptor: write(2) may take less than it is given, or be
// interrupted by a signal before it took anything.
#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tolven {

inline bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tolven
#endif
