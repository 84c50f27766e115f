// Image files in and out of the host's worlds: PNG, TIFF, OpenEXR and JPEG
// in; PNG, TIFF and OpenEXR out, through the format libraries themselves.
//
// Host values: an 8-bit channel is the stored byte; a 16-bit stored value v
// (0..65535) becomes (v x 32768 + 32767) / 65535 (full intensity 32768) and is
// written back as (h x 65535 + 16384) / 32768; float channels are taken as
// stored. The effect receives straight (unassociated) colour: PNG and TIFF
// are written with straight colour, and files that declare unassociated
// alpha (PNG always, TIFF usually) are read with their stored values;
// premultiplied files (OpenEXR, TIFF with associated alpha) are
// unpremultiplied on reading (colour / alpha where alpha > 0, kept where
// alpha is 0), and OpenEXR is premultiplied again on writing by the exact
// inverse (colour x alpha where alpha > 0, kept where it is 0). A float
// alpha is limited to 0..1 on reading (NaN: 0).
//
// OpenEXR channels are found by name (R, G, B, A or Y, or a layer's);
// those not rendered are passed through into an OpenEXR output as stored.
//
// Hostile and damaged files: a file is taken for a format only when its
// first bytes and its name agree; its header is checked against the limits
// below before any pixel memory exists; buffers grow with the rows actually
// decoded, so a short file fails after reading what it holds; and any
// warning of a decoder, a short read or a damaged block fails the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "standalone/world.h"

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
};

// Opens the file and reads its header, checked against the limits. Throws
// FileError (Fault::input) for a missing or unreadable file, a file that is
// not a PNG, TIFF, OpenEXR or JPEG image by both its content and its name,
// a damaged header, a zero-size image or one beyond the limits.
ImageInfo read_image_info(const std::string& path, const ReadLimits& limits);

// As read_image_info, and the file must hold all its data: every block of
// it lies within the file and the file ends where its format says (the
// chunks of a PNG up to IEND, a TIFF's strips or tiles, an OpenEXR's table
// of chunks and each chunk), checked without decoding any. What an output
// left by an earlier run must pass to count as written (--skip-existing).
ImageInfo read_complete_image_info(const std::string& path);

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

// What a file carries besides its pixels, kept for an output whose format
// can hold it (write_image).
struct ImageMeta {
  std::vector<unsigned char> icc_profile;  // PNG iCCP, TIFF, JPEG APP2; empty: none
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
  int exr_other_parts = 0;  // OpenEXR: the parts after the first, which are neither read nor written
  int exr_compression = -1;                 // the file's compression; -1: none known
  std::vector<ExrAttribute> exr_attributes;  // the others: timecode, chromaticities, owner, ...
  int tiff_compression = 0;                 // TIFF: the file's compression tag; 0: none known
};

// An image read: the world as the host hands it to the effect, and the rest.
struct Image {
  standalone::World world;
  ImageMeta meta;
};

// Reads the pixels into a world of the given depth (8, 16 or 32), as the
// host would hand them to the effect (alpha, red, green, blue; straight
// colour). Grey becomes red = green = blue; a file without alpha gets full
// alpha. Throws FileError (Fault::input) as read_image_info does, and for a
// file that cannot be read whole or whose decoder reports any damage.
//
// Depth 0 is the depth the file calls for (ImageInfo::depth). Another depth
// than the file's: integers go through exact integer rounding
// (8 -> 16: (b x 32768 + 127) / 255; 16 -> 8: (v x 255 + 32767) / 65535);
// integers become floats as v / 255 or v / 65535; floats become integers
// clamped to 0..1 and rounded to nearest (x 255 or x 32768).
Image read_image(const std::string& path, int depth, const ReadLimits& limits);

// The image reduced to 1/n as downsample() reduces its world, with its
// windows scaled to match (corners rounded down, sizes up). At n = 1 the
// image itself, not a copy.
Image downsample(Image image, int n);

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

// Writes a world to `path` as PNG, TIFF or OpenEXR, chosen by the extension,
// with four channels RGBA, keeping what `meta` holds that the format can
// hold: the ICC profile in PNG and TIFF; TIFF's compression (LZW, deflate,
// PackBits, none; others become deflate); an OpenEXR's windows, compression,
// half channels (ExrType::keep), other attributes, the names of the
// rendered channels and the other channels. An OpenEXR output gets
// the display window of an OpenEXR input, and as data window the input's
// grown to every pixel of the world that is not transparent black; a PNG
// or TIFF output of a world read with windows holds the display window.
// Temporary files of `path` that a writer killed before it finished left
// behind (no writer holds their lock) are removed first. 8-bit worlds are written as 8-bit files and 16-bit
// as 16-bit; float worlds as float TIFF and EXR (or half, see above), and as 16-bit PNG (clamped to
// 0..1, rounded). OpenEXR is float (or half): 8- and 16-bit worlds are
// written as b / 255 and h / 32768, premultiplied. The file is first written to a
// hidden temporary file in the same folder and renamed into place only when
// complete, so a failure leaves neither a partial file nor a damaged older
// one. Throws FileError (Fault::output; Fault::usage for a name of another type),
// or WriteStopped.
void write_image(const standalone::World& world, const ImageMeta& meta, const std::string& path,
                 const WriteOptions& options);

// write_image in two steps, for frames made on several threads and written
// in order: the file for `path` made in memory (encode_image: the encoding,
// its faults), then written (store_image: the temporary file and the rename,
// their faults). Both throw as write_image does.
struct EncodedImage {
  std::string path;
  std::vector<unsigned char> bytes;
};
EncodedImage encode_image(const standalone::World& world, const ImageMeta& meta, const std::string& path,
                          const WriteOptions& options);
void store_image(const EncodedImage& image, const WriteOptions& options);

// OpenEXR files are read and written with `threads` threads of OpenEXR's own
// (compressing or decompressing blocks of lines side by side); 1 and below:
// on the calling thread alone, as at start.
void set_exr_threads(int threads);

// An OpenEXR output keeps the input's compression, but DWAA and DWAB
// compress channels named as colour (R, G, B, Y, BY, RY, a layer's too) by
// a lossy transform whose second pass changes their bits: when such a
// channel is passed through, `meta` is changed to ZIP, which keeps every
// bit. Returns the names of those channels (empty: `meta` is unchanged).
std::vector<std::string> keep_passed_channels_exact(ImageMeta& meta);

// The output type for a file name: "png", "tif", "exr", or "" when the
// extension is none of those (case is ignored; .tiff counts as tif).
std::string output_type(const std::string& path);

// True when the name's extension is one of the formats read: .png, .tif,
// .tiff, .exr, .jpg, .jpeg, .jpe (case is ignored).
bool is_image_name(const std::string& path);

// True when the effect's working buffers for an image of this size (at the
// render's resolution) stay within what it can address: the working image
// is a square big enough to hold the image turned by any angle, and
// work_width x work_height x 4 floats must not exceed 2^31 - 1.
bool fits_working_buffers(long long width, long long height);

// A file name as messages show it: bytes below 0x20, 0x7F and a backslash
// are written as \n, \t, \e, \\ or \xHH, so that a name cannot split a
// message line or send commands to a terminal.
std::string shown_name(const std::string& path);

// The world reduced to ceil(w / n) x ceil(h / n) by averaging each n x n
// block (blocks at the right and bottom edges average the pixels they hold).
// Integer depths round the mean to nearest ((sum + count / 2) / count);
// float sums in double and rounds the mean to float.
// At n = 1 the world itself, not a copy.
standalone::World downsample(standalone::World world, int n);

}  // namespace tool
