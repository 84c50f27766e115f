// The module's property list (PiPL), as the build writes it beside the module:
// a 16-bit version 1, a 32-bit zero, a 32-bit property count, then the
// properties. Each property is the vendor code, the key, a 32-bit id, the
// 32-bit data length, the data and zero bytes up to the next multiple of four.
// Everything is little-endian; four-character codes are 32-bit numbers, so
// their characters stand reversed in the file ("dnik" for `kind`).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace standalone {

// A module or its property list cannot be used; the message names the file
// (when there is one) and what is wrong.
struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A four-character code as the number the file stores: four_cc("kind").
constexpr std::uint32_t four_cc(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}
// The characters of a code, "kind" for four_cc("kind").
std::string four_cc_text(std::uint32_t code);

struct PiplProperty {
  std::uint32_t vendor = 0;
  std::uint32_t key = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;  // without the padding
};

// What the host needs from the property list. Every property is kept in
// `properties` in file order; the named fields are read from the known keys
// and stay empty / 0 when their key is absent.
struct PiplInfo {
  std::uint32_t kind = 0;       // `kind`; always four_cc("eFKT") after parse_pipl
  std::string name;             // `name`, Pascal string
  std::string category;         // `catg`, Pascal string
  std::string entry_point;      // `8664`, zero-terminated
  std::string match_name;       // `eMNA`, Pascal string
  std::uint16_t pipl_version_major = 0, pipl_version_minor = 0;  // `ePVR`
  std::uint16_t spec_version_major = 0, spec_version_minor = 0;  // `eSVR`
  std::uint32_t effect_version = 0;                              // `eVER`
  std::uint16_t info_flags = 0;                                  // `eINF`
  std::uint32_t out_flags = 0;                                   // `eGLO`
  std::uint32_t out_flags2 = 0;                                  // `eGL2`
  std::uint32_t reserved_info = 0;                               // `aeFL`
  std::vector<PiplProperty> properties;
};

// Parses and checks a property list: the header, the count (exactly that many
// properties and nothing after them), every vendor code `8BIM`, every length
// and padding inside the data, zero padding, the lengths of the known keys,
// Pascal strings inside their data, no key twice, `kind` present and `eFKT`,
// and a non-empty entry name under `8664`. Throws ModuleError saying what is
// wrong (without a file name).
PiplInfo parse_pipl(const std::vector<std::uint8_t>& bytes);

}  // namespace standalone
