// What a file says of its colour, besides its pixels: an ICC profile's own
// description of itself, read from its header, and whether an output may
// carry it. The readers of each format keep what they find in ImageMeta;
// this is where it is understood.
#pragma once

#include <string>
#include <vector>

namespace tool {

// The colour space of an ICC profile's data as its header names it, its four
// letters without trailing blanks ("RGB", "GRAY", "CMYK", "Lab", ...); empty
// for bytes too short to be a profile.
std::string icc_colour_space(const std::vector<unsigned char>& profile);

// Why an ICC profile cannot go into an output of `type` ("png", "tif",
// "exr"), whose pixels are RGB(A); empty when it can. Outputs hold RGB:
// a profile of another colour space would mislabel them (and a PNG reader
// refuses one). A PNG output also needs the profile well formed as PNG
// readers check it (its size, signature, class, connection space,
// illuminant and tags), and an OpenEXR output holds none.
std::string icc_profile_unfit(const std::vector<unsigned char>& profile, const std::string& type);

}  // namespace tool
