/*
 * Reads the header of an ICC profile to tell its colour space and whether an output file may carry
 * it. icc_profile_unfit answers with a reason, or an empty string when the profile fits; for PNG
 * it goes on to png_fault, which checks the header and tag table in detail.
 */
#include "tool/io/colour_meta.h"

#include <cstdint>
#include <cstring>

#include "tool/io/image_file.h"

namespace tool {
namespace {

constexpr std::size_t kHeaderBytes = 128;

// Profile numbers are big-endian. The caller must have checked that four bytes exist at `at`.
std::uint32_t be32(const std::vector<unsigned char>& p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) << 24 | static_cast<std::uint32_t>(p[at + 1]) << 16 |
         static_cast<std::uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

// Short names are padded with blanks, so "RGB " comes back as "RGB".
std::string signature(const std::vector<unsigned char>& p, std::size_t at) {
  std::string s(p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(at + 4));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What a PNG reader refuses in an RGB profile; empty when nothing.
std::string png_fault(const std::vector<unsigned char>& p) {
  // Must stay first: the fixed offsets read below, up to the tag count, rely on this size.
  if (p.size() < kHeaderBytes + 4 || be32(p, 0) != p.size()) return "its size does not match its header";
  if (signature(p, 36) != "acsp") return "it lacks the profile signature";
  const std::string cls = signature(p, 12);
  if (cls != "scnr" && cls != "mntr" && cls != "prtr" && cls != "spac")
    return "a PNG file holds no profile of class '" + shown_name(cls) + "'";
  const std::string pcs = signature(p, 20);
  if (pcs != "XYZ" && pcs != "Lab") return "its connection space is not XYZ or Lab";
  if (be32(p, 64) > 3) return "its rendering intent is unknown";
  static const unsigned char kD50[12] = {0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d};
  if (std::memcmp(p.data() + 68, kD50, sizeof kD50) != 0) return "its illuminant is not D50";
  // Held in 64 bits so that a huge tag count or offset cannot wrap around and pass the checks.
  // Each table entry takes 12 bytes, with the offset at 4 and the length at 8.
  const std::uint64_t tags = be32(p, kHeaderBytes);
  if (kHeaderBytes + 4 + tags * 12 > p.size()) return "its table of tags lies beyond its end";
  for (std::uint64_t i = 0; i < tags; ++i) {
    const std::size_t at = kHeaderBytes + 4 + static_cast<std::size_t>(i) * 12;
    const std::uint64_t offset = be32(p, at + 4), length = be32(p, at + 8);
    if (offset + length > p.size() || offset % 4 != 0) return "a tag lies beyond its end or off its place";
  }
  return "";
}

}  // namespace

std::string icc_colour_space(const std::vector<unsigned char>& profile) {
  return profile.size() < kHeaderBytes ? std::string() : signature(profile, 16);
}

// No profile at all fits every type, OpenEXR included. A TIFF is held to the colour space alone.
std::string icc_profile_unfit(const std::vector<unsigned char>& profile, const std::string& type) {
  if (profile.empty()) return "";
  if (type == "exr") return "an OpenEXR output holds no ICC profile";
  const std::string space = icc_colour_space(profile);
  if (space != "RGB")
    return "it describes " + (space.empty() ? std::string("no") : shown_name(space)) + " colour, and the output is RGB";
  if (type == "png") {
    const std::string fault = png_fault(profile);
    if (!fault.empty()) return "a PNG reader would refuse it: " + fault;
  }
  return "";
}

}  // namespace tool
