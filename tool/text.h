// Text helpers shared by the parts of dirblur.
#pragma once

#include <cctype>
#include <string>

namespace tool {

// `s` in lower case, byte by byte.
inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace tool
