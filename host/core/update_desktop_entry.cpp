#include "update_desktop_entry.h"

namespace tolven::update {

std::string desktopExecArgument(const std::string& arg) {
  // Quoted, with the characters that stay special inside quotes escaped, then "%" doubled
  // (field codes) and "\" doubled (the desktop file's own string escape).
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (const char c : quoted) {
    if (c == '%') out += "%%";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

namespace {

// Values of a desktop entry are one line; a newline in a path must not start a new key.
std::string oneLine(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

// A plain string value: the desktop file's escapes, backslash first.
std::string stringValue(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return oneLine(out);
}

}  // namespace

std::string desktopEntryText(const DesktopEntry& e) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=" + stringValue(e.name) + "\n"
         "GenericName=Roleplay companion\n"
         "Comment=" + stringValue(e.comment) + "\n"
         "Exec=" + oneLine(desktopExecArgument(e.executable)) + "\n"
         "TryExec=" + stringValue(e.executable) + "\n"
         "Icon=" + stringValue(e.identifier) + "\n"
         "Terminal=false\n"
         "Categories=Game;Utility;\n"
         "Keywords=SWTOR;roleplay;map;\n"
         "StartupNotify=true\n"
         "StartupWMClass=" + stringValue(e.identifier) + "\n"
         "X-Tolven-Version=" + stringValue(e.version) + "\n";
}

}  // namespace tolven::update
