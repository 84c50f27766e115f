// The module's PiPL: the property list that tells the host what the module
// is, where its entry point is and which version and flags it has. The
// version, flags and names come from effect/effect_info.h, the same constants
// that Global setup reports.
//
// The build writes these bytes to a .pipl file (pipl_writer.cpp). On Windows
// that file becomes the module's resource PiPL 16000, language 1033
// (module_rc.h); elsewhere it lies beside the module.
//
// Layout, all little-endian: 16-bit 1, 32-bit 0, 32-bit property count, then
// per property the vendor code `8BIM`, the key, a 32-bit id 0, the 32-bit
// length of the data, the data and zero bytes up to the next multiple of
// four. Four-character codes are 32-bit numbers, so their characters stand
// reversed in the file. Strings are stored with their padding counted in the
// length; numbers are stored with their own size.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "effect/effect_info.h"

namespace pipl {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kListVersion = 1;
constexpr std::uint32_t kVendor = 0x3842494D;  // '8BIM'

struct Property {
  char key[5];  // four characters and a terminator
  Bytes data;   // as stored: the length written is data.size()
};

// A four-character code as the 32-bit number stored in the file.
constexpr std::uint32_t code(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v & 0xFF));
  out.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t((v >> shift) & 0xFF));
}
inline void pad4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

inline Bytes u16(std::uint16_t v) {
  Bytes b;
  put16(b, v);
  return b;
}
inline Bytes u32(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}
inline Bytes two_u16(std::uint16_t first, std::uint16_t second) {
  Bytes b;
  put16(b, first);
  put16(b, second);
  return b;
}
// A length byte and the characters, zero-padded to a multiple of four.
inline Bytes pascal(const char* text) {
  const std::size_t n = std::strlen(text);
  Bytes b;
  b.push_back(std::uint8_t(n));
  b.insert(b.end(), text, text + n);
  pad4(b);
  return b;
}
// The characters and at least one zero byte, padded to a multiple of four.
inline Bytes c_string(const char* text) {
  const std::size_t n = std::strlen(text);
  Bytes b(text, text + n);
  b.push_back(0);
  pad4(b);
  return b;
}

// The twelve properties, in the order the host expects them.
inline std::vector<Property> properties() {
  return {
      {"kind", u32(code("eFKT"))},
      {"name", pascal(kEffectName)},
      {"catg", pascal(kEffectCategory)},
      {"8664", c_string(kEntryPointName)},
      {"ePVR", two_u16(kPiplVersionMajor, kPiplVersionMinor)},
      {"eSVR", two_u16(kEffectApiVersionMajor, kEffectApiVersionMinor)},
      {"eVER", u32(kMyVersion)},
      {"eINF", u16(0)},
      {"eGLO", u32(static_cast<std::uint32_t>(kOutFlags))},
      {"eGL2", u32(static_cast<std::uint32_t>(kOutFlags2))},
      {"eMNA", pascal(kMatchName)},
      {"aeFL", u32(0)},
  };
}

// The whole property list as the host reads it.
inline Bytes serialize(const std::vector<Property>& props) {
  Bytes out;
  put16(out, kListVersion);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(props.size()));
  for (const Property& p : props) {
    put32(out, kVendor);
    put32(out, code(p.key));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(p.data.size()));
    Bytes data = p.data;
    pad4(data);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace pipl
