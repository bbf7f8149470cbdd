# Turns protocol/field-limits.json into a C++ header of byte limits, so the
# server's validation reads the same table as the web client.
#   cmake -DIN=field-limits.json -DOUT=field_limits.hpp -P field_limits.cmake
file(READ "${IN}" json)
string(JSON count LENGTH "${json}")
set(body "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name MEMBER "${json}" ${i})
  string(JSON type TYPE "${json}" "${name}")
  if(NOT type STREQUAL "NUMBER")
    continue()  # the file's own comment
  endif()
  string(JSON value GET "${json}" "${name}")
  if(NOT value MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${IN}: ${name} must be a positive integer, not ${value}")
  endif()
  if(NOT name MATCHES "^[a-zA-Z][a-zA-Z0-9]*$")
    message(FATAL_ERROR "${IN}: ${name} is not usable as a name")
  endif()
  string(SUBSTRING "${name}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${name}" 1 -1 rest)
  string(APPEND body "inline constexpr std::size_t k${first}${rest} = ${value};\n")
  string(APPEND table "    {\"${name}\", ${value}},\n")
endforeach()
set(text "// Generated from protocol/field-limits.json at build time; edit that file instead.
#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

namespace presence::limits {

${body}
// Every entry by its name in the file, for tests that compare the two.
inline constexpr std::pair<std::string_view, std::size_t> kAll[] = {
${table}};

}  // namespace presence::limits
")
# Rewritten only when it changes, so an untouched table rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
