// What an image file is to the tool, read or written: its header, what it
// carries besides its pixels, how an output is written, and the faults of
// a file. Shared by image_io (the calls of the rest of the tool) and the
// format readers and writers of this folder, which know nothing of each
// other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tool {

// Whose fault a FileError is: an input that is missing, unreadable, damaged
// or refused; an output that could not be written; or a name that cannot be
// used for an output at all.
enum class Fault { input, output, usage };

// A file that cannot be used, or an image that cannot be written. The
// message names the file (escaped, see shown_name) and the reason.
struct FileError : std::runtime_error {
  FileError(const std::string& message, Fault f) : std::runtime_error(message), fault(f) {}
  Fault fault;
};

// What the header of an image file says.
struct ImageInfo {
  int width = 0;  // of the layer: an OpenEXR's display window U data window
  int height = 0;
  // The frame: an OpenEXR's display window, else the image. A PNG or TIFF
  // output holds the frame, an OpenEXR output has it as display window.
  int frame_width = 0;
  int frame_height = 0;
  int channels = 0;
  int depth = 8;               // the render depth the file calls for: 8, 16 or 32 (half, float and others)
  bool premultiplied = false;  // alpha present and not declared unassociated (OpenEXR, some TIFF)
};

// How an image will be used: the render takes it at 1/downsample of its
// size, and the effect's working buffers must hold that (fits_working_buffers).
struct ReadLimits {
  ReadLimits() = default;
  explicit ReadLimits(int n) : downsample(n) {}
  ReadLimits(int n, std::string layer_name, bool keep_others)
      : downsample(n), layer(std::move(layer_name)), keep_other_channels(keep_others) {}

  int downsample = 1;
  // OpenEXR: the layer whose channels are rendered, "diffuse" for
  // diffuse.R, diffuse.G, diffuse.B and diffuse.A; empty: R, G, B and A.
  // Another format has no layers, and is refused when one is asked for.
  std::string layer;
  // OpenEXR: the channels that are not rendered are read too, to be written
  // into an OpenEXR output (ImageMeta::other_channels); otherwise they are
  // only named (ImageMeta::left_out).
  bool keep_other_channels = false;
  // A picture whose file says it is shown turned or mirrored (EXIF
  // orientation) is read as viewers show it; false: as stored, its
  // orientation kept in ImageMeta::orientation for the output.
  bool auto_orient = true;
  // The part of an OpenEXR file of several parts, or the page of a TIFF
  // file of several pages, that is read: its number counted from 0 (an
  // OpenEXR part also by its name); empty: the first. Another format has
  // none, and is refused when one is asked for.
  std::string part;
};

// A rectangle of pixels, both corners included, in an OpenEXR file's
// coordinates.
struct Box {
  int x_min = 0, y_min = 0, x_max = -1, y_max = -1;
  long long width() const { return static_cast<long long>(x_max) - x_min + 1; }
  long long height() const { return static_cast<long long>(y_max) - y_min + 1; }
  bool operator==(const Box& o) const {
    return x_min == o.x_min && y_min == o.y_min && x_max == o.x_max && y_max == o.y_max;
  }
};

// One attribute of an OpenEXR header as the file stores it: its name, its
// type's name and its value's bytes.
struct ExrAttribute {
  std::string name;
  std::string type;
  std::vector<unsigned char> value;
};

// The channels of an OpenEXR file that the effect does not render (depth,
// other layers, AOVs), as the file stores them: each sample's bits in its
// own type, over the file's data window.
struct OtherChannels {
  struct Channel {
    std::string name;
    int type = 2;  // as OpenEXR numbers them: 0 32-bit unsigned, 1 half, 2 float
    std::vector<unsigned char> samples;  // row after row, 2 or 4 bytes each
  };
  Box window;
  std::vector<Channel> channels;
};

// How many pixels make a length of the picture, as TIFF says it: per inch,
// per centimetre, or only their ratio (PNG pHYs per metre is per centimetre
// here).
struct Resolution {
  enum Unit { none = 1, inch = 2, centimetre = 3 };  // TIFF's ResolutionUnit
  double x = 0.0, y = 0.0;                             // 0: not known
  int unit = none;
  bool known() const { return x > 0.0 && y > 0.0; }
};

// A PNG chunk as the file stores it: its type and its data.
struct PngChunk {
  std::string type;
  std::vector<unsigned char> data;
};

// What a file carries besides its pixels, kept for an output whose format
// can hold it (write_image).
struct ImageMeta {
  std::vector<unsigned char> icc_profile;  // PNG iCCP, TIFF, JPEG APP2; empty: none
  // The EXIF orientation (1 to 8) of the pixels as held: 1 once a picture
  // is read upright; `turned` is the orientation that reading undid (1: none).
  int orientation = 1;
  int turned = 1;
  Resolution resolution;  // PNG pHYs, TIFF resolution; of the picture as held
  // A PNG's colour chunks (gAMA, cHRM, sRGB) and text chunks (tEXt, zTXt,
  // iTXt), as stored, for a PNG output; iCCP is icc_profile, pHYs resolution.
  std::vector<PngChunk> png_chunks;
  // OpenEXR: the world covers display window U data window, its pixel (0, 0)
  // at the union's top-left corner; pixels outside the data window are
  // transparent.
  bool has_windows = false;
  Box display_window;
  Box data_window;
  bool half = false;                        // every channel rendered was a half float
  // OpenEXR: the names that an OpenEXR output gives the rendered red, green,
  // blue and alpha: those read (R, G, B, A, or the layer's), and the layer's
  // R, G, B or A where the file had none (grey, no alpha).
  std::string channel_names[4] = {"R", "G", "B", "A"};
  // OpenEXR: the channels not rendered, when kept (shared, not copied, with
  // the meta); and the names of those not kept.
  std::shared_ptr<const OtherChannels> other_channels;
  std::vector<std::string> left_out;
  // The parts of an OpenEXR file, or the pages of a TIFF file, and the one
  // read (ReadLimits::part); the others are neither read nor written.
  int parts = 1;
  int part = 0;
  int exr_compression = -1;                 // the file's compression; -1: none known
  std::vector<ExrAttribute> exr_attributes;  // the others: timecode, chromaticities, owner, ...
  int tiff_compression = 0;                 // TIFF: the file's compression tag; 0: none known
};

// How outputs are written. PNG's compression level (zlib, 0 to 9) was chosen
// by measurement: level 4 makes files within 2 % of level 6's on a sparse and
// a photo-like frame, in less than half the time on the latter
// (bench/README.md).
constexpr int kDefaultPngCompression = 4;
enum class ExrType { keep, half, full };  // half stays half, or all half, or all float
struct WriteOptions {
  int png_compression = kDefaultPngCompression;
  ExrType exr_type = ExrType::keep;
  // Polled while the file is made and written: once it is not zero, the
  // write is abandoned (WriteStopped). Null: never.
  const std::atomic<int>* stop = nullptr;
};

// A write abandoned because WriteOptions::stop was set: no file was made or
// replaced, and no temporary file is left.
struct WriteStopped : std::runtime_error {
  WriteStopped() : std::runtime_error("the write was abandoned") {}
};

// An OpenEXR output keeps the input's compression, but DWAA and DWAB
// compress channels named as colour (R, G, B, Y, BY, RY, a layer's too) by
// a lossy transform whose second pass changes their bits: when such a
// channel is passed through, `meta` is changed to ZIP, which keeps every
// bit. Returns the names of those channels (empty: `meta` is unchanged).
std::vector<std::string> keep_passed_channels_exact(ImageMeta& meta);

// True when the effect's working buffers for an image of this size (at the
// render's resolution) stay within what it can address: the working image
// is a square big enough to hold the image turned by any angle, and
// work_width x work_height x 4 floats must not exceed 2^31 - 1.
bool fits_working_buffers(long long width, long long height);

// A file name as messages show it: bytes below 0x20, 0x7F and a backslash
// are written as \n, \t, \e, \\ or \xHH, so that a name cannot split a
// message line or send commands to a terminal.
std::string shown_name(const std::string& path);

}  // namespace tool
