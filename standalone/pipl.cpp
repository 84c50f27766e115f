/*
 * Decodes a property list from raw bytes into a PiplInfo and refuses malformed input with a
 * ModuleError. parse_pipl walks the bytes once through a Reader, checks each property's frame, and
 * passes its data to read_known, which fills the named fields. Lengths are checked before the
 * bytes they cover are read, and the required keys are checked after the last property.
 */
#include "standalone/pipl.h"

#include <algorithm>
#include <set>

namespace standalone {
namespace {

constexpr std::uint32_t kVendor = four_cc("8BIM");

// Does no bounds check: the caller must know that at + 1 lies inside the data. Reader checks with
// need(), read_known with need_length().
std::uint16_t le16(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return std::uint32_t(d[at]) | (std::uint32_t(d[at + 1]) << 8) | (std::uint32_t(d[at + 2]) << 16) |
         (std::uint32_t(d[at + 3]) << 24);
}

// A cursor over the caller's bytes, held by reference, so the vector must outlive the Reader. u16
// and u32 check their own length; take and byte do not, and must follow a need() for the same
// number of bytes. That keeps pos_ within the data and left() from wrapping.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - pos_; }
  std::uint16_t u16(const char* what) {
    need(2, what);
    const std::uint16_t v = le16(bytes_, pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32(const char* what) {
    need(4, what);
    const std::uint32_t v = le32(bytes_, pos_);
    pos_ += 4;
    return v;
  }
  void need(std::size_t n, const std::string& what) const {
    // Compares with what is left instead of adding n to pos_, so a huge length cannot overflow the
    // test.
    if (left() < n) {
      throw ModuleError("truncated property list: " + what + " at offset " + std::to_string(pos_) + " needs " +
                        std::to_string(n) + " bytes, " + std::to_string(left()) + " left");
    }
  }
  std::vector<std::uint8_t> take(std::size_t n) {
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }
  std::uint8_t byte() { return bytes_[pos_++]; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

std::string key_error(const PiplProperty& p, const std::string& what) {
  return "property '" + four_cc_text(p.key) + "': " + what;
}

void need_length(const PiplProperty& p, std::size_t n) {
  if (p.data.size() != n) {
    throw ModuleError(key_error(p, "length " + std::to_string(p.data.size()) + ", expected " + std::to_string(n)));
  }
}

std::string pascal(const PiplProperty& p) {
  if (p.data.empty()) throw ModuleError(key_error(p, "empty Pascal string"));
  // The first byte is the character count. A count of 3 needs at least 4 bytes of data; with 3
  // bytes it throws. Bytes after the counted characters are ignored.
  const std::size_t n = p.data[0];
  if (n + 1 > p.data.size()) {
    throw ModuleError(key_error(p, "Pascal string of " + std::to_string(n) + " characters in " +
                                       std::to_string(p.data.size()) + " bytes"));
  }
  return std::string(p.data.begin() + 1, p.data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

std::string c_string(const PiplProperty& p) {
  // The name ends at the first zero byte, and anything behind it is ignored. Without the search a
  // missing terminator would go unnoticed.
  const auto end = std::find(p.data.begin(), p.data.end(), std::uint8_t{0});
  if (end == p.data.end()) throw ModuleError(key_error(p, "name without terminating zero"));
  if (end == p.data.begin()) throw ModuleError(key_error(p, "empty name"));
  return std::string(p.data.begin(), end);
}

// Fixed-size keys pass need_length first because le16 and le32 read unchecked. An unknown key is
// not an error.
void read_known(const PiplProperty& p, PiplInfo& info) {
  switch (p.key) {
    case four_cc("kind"):
      need_length(p, 4);
      info.kind = le32(p.data, 0);
      break;
    case four_cc("name"):
      info.name = pascal(p);
      break;
    case four_cc("catg"):
      info.category = pascal(p);
      break;
    case four_cc("8664"):
      info.entry_point = c_string(p);
      break;
    case four_cc("eMNA"):
      info.match_name = pascal(p);
      break;
    case four_cc("ePVR"):
      need_length(p, 4);
      info.pipl_version_major = le16(p.data, 0);
      info.pipl_version_minor = le16(p.data, 2);
      break;
    case four_cc("eSVR"):
      need_length(p, 4);
      info.spec_version_major = le16(p.data, 0);
      info.spec_version_minor = le16(p.data, 2);
      break;
    case four_cc("eVER"):
      need_length(p, 4);
      info.effect_version = le32(p.data, 0);
      break;
    case four_cc("eINF"):
      need_length(p, 2);
      info.info_flags = le16(p.data, 0);
      break;
    case four_cc("eGLO"):
      need_length(p, 4);
      info.out_flags = le32(p.data, 0);
      break;
    case four_cc("eGL2"):
      need_length(p, 4);
      info.out_flags2 = le32(p.data, 0);
      break;
    case four_cc("aeFL"):
      need_length(p, 4);
      info.reserved_info = le32(p.data, 0);
      break;
    default:
      break;  // kept in `properties` only
  }
}

}  // namespace

std::string four_cc_text(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    // Takes the highest byte first, undoing four_cc. Unprintable bytes become '?', so that a
    // corrupt code can still stand in an error message.
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFFu);
    s[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

PiplInfo parse_pipl(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  const std::uint16_t version = r.u16("header version");
  if (version != 1) throw ModuleError("unknown property list version " + std::to_string(version));
  const std::uint32_t reserved = r.u32("header");
  if (reserved != 0) throw ModuleError("header word is " + std::to_string(reserved) + ", expected 0");
  // The header takes 10 bytes, so a 42-byte list leaves 32 and a count of 3 is refused before the
  // loop starts.
  const std::uint32_t count = r.u32("property count");
  // A property takes at least 16 bytes, which bounds any sane count.
  if (count > r.left() / 16) {
    throw ModuleError("truncated property list: property count " + std::to_string(count) + " does not fit in " +
                      std::to_string(bytes.size()) + " bytes");
  }

  PiplInfo info;
  std::set<std::uint32_t> keys;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string where = "property " + std::to_string(i + 1) + " of " + std::to_string(count);
    PiplProperty p;
    p.vendor = r.u32((where + " vendor").c_str());
    if (p.vendor != kVendor) {
      throw ModuleError(where + ": vendor code '" + four_cc_text(p.vendor) + "', expected '8BIM'");
    }
    p.key = r.u32((where + " key").c_str());
    p.id = r.u32((where + " id").c_str());
    const std::uint32_t length = r.u32((where + " length").c_str());
    // Must come before take(), which would otherwise form iterators beyond the data from a length
    // read out of the list.
    r.need(length, where + " ('" + four_cc_text(p.key) + "') data");
    p.data = r.take(length);
    // The outer modulo turns 4 into 0 for aligned data: length 5 gives 3 padding bytes, length 8
    // gives none.
    const std::size_t pad = (4 - length % 4) % 4;
    r.need(pad, where + " ('" + four_cc_text(p.key) + "') padding");
    for (std::size_t k = 0; k < pad; ++k) {
      if (r.byte() != 0) throw ModuleError(key_error(p, "padding is not zero"));
    }
    // Checked before read_known, so a repeated key cannot overwrite a field already read.
    if (!keys.insert(p.key).second) throw ModuleError(key_error(p, "appears twice"));
    read_known(p, info);
    info.properties.push_back(std::move(p));
  }
  if (r.left() != 0) {
    throw ModuleError(std::to_string(r.left()) + " bytes after the last of " + std::to_string(count) +
                      " properties");
  }
  // Presence is taken from `keys`, because an absent field and one stored as 0 look the same in
  // info.
  if (keys.count(four_cc("kind")) == 0) throw ModuleError("no 'kind' property");
  if (info.kind != four_cc("eFKT")) {
    throw ModuleError("kind '" + four_cc_text(info.kind) + "' is not an effect ('eFKT')");
  }
  if (keys.count(four_cc("8664")) == 0) throw ModuleError("no entry point ('8664') for this platform");
  return info;
}

}  // namespace standalone
