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
// (ReadLimits, fits_working_buffers) and against what its bytes can decode
// to before any pixel memory exists; then the image is made at the size
// checked and the rows are decoded into it, through a band of rows in the
// file's layout, never the whole frame (so a file cut short costs the image
// its header claimed, within that bound); and any warning of a decoder, a
// short read or a damaged block fails the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "standalone/world.h"
#include "tool/io/image_file.h"

namespace tool {

// Opens the file and reads its header, checked against the limits. Throws
// FileError (Fault::input) for a missing or unreadable file, a file that is
// not a PNG, TIFF, OpenEXR or JPEG image by both its content and its name,
// a damaged header, a zero-size image or one beyond the limits.
ImageInfo read_image_info(const std::string& path, const ReadLimits& limits);

// As read_image_info without limits, and the file must hold all its data
// undamaged: what an output left by an earlier run must pass to count as
// written (--skip-existing, a farm's check of its frames). Every block of
// the file lies within it where its format says, the file ends as its
// format says, the checksums the format keeps match (a PNG's chunk CRCs,
// which cover every byte), and every block of a TIFF, OpenEXR or JPEG is
// decoded (and thrown away), band by band: what a reader of the whole file
// would find damaged is found. Throws FileError (Fault::input) naming what
// is wrong. Any channels will do: an OpenEXR need not hold R, G and B.
ImageInfo read_complete_image_info(const std::string& path);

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


// Writes a world to `path` as PNG, TIFF or OpenEXR, chosen by the extension,
// with four channels RGBA, keeping what `meta` holds that the format can
// hold: the ICC profile in PNG and TIFF when it fits (icc_profile_unfit);
// a PNG's colour and text chunks in PNG; the resolution in PNG and TIFF;
// the EXIF orientation (when not applied on reading) in PNG and TIFF; TIFF's compression (LZW, deflate,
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

// An output claimed by this run before it renders it, so that another run
// of the same shot leaves it alone: a locked temporary file beside it, as
// store_image's own, removed when the claim ends.
class OutputClaim {
 public:
  struct Held;
  explicit OutputClaim(std::unique_ptr<Held> held);
  ~OutputClaim();
  OutputClaim(const OutputClaim&) = delete;
  OutputClaim& operator=(const OutputClaim&) = delete;

 private:
  std::unique_ptr<Held> held_;
};

// Claims the output `path` for this run. Null when a live writer of another
// run (or another claim of this one) holds a temporary file of it locked:
// the output is being written, and is left to it. Of two runs that claim
// it at the same moment, the one whose temporary file's name sorts first
// keeps it. Throws FileError (Fault::output) when no temporary file can
// be made beside it.
std::unique_ptr<OutputClaim> claim_output(const std::string& path);

// OpenEXR files are read and written with `threads` threads of OpenEXR's own
// (compressing or decompressing blocks of lines side by side); 1 and below:
// on the calling thread alone, as at start.
void set_exr_threads(int threads);

// At most `encodes` PNG files are encoded at once (each encode holds
// buffers for its threads and its compressed image, kept for the next one;
// a further encode waits for one to end); 0 and below: no limit, as at
// start.
void limit_png_encodes(int encodes);

// The bytes of a file once written (EncodedImage::bytes), kept for a later
// PNG file to be made in, so that a batch's files take no fresh memory.
void reuse_file_bytes(std::vector<unsigned char> bytes);

// A PNG file is encoded with up to `threads` threads, each filtering and
// compressing pieces of its rows; 1 and below: on the calling thread alone,
// as at start. The file's bytes are the same for any number.
void set_png_threads(int threads);


// The output type for a file name: "png", "tif", "exr", or "" when the
// extension is none of those (case is ignored; .tiff counts as tif).
std::string output_type(const std::string& path);

// True when the name's extension is one of the formats read: .png, .tif,
// .tiff, .exr, .jpg, .jpeg, .jpe (case is ignored).
bool is_image_name(const std::string& path);


// The world reduced to ceil(w / n) x ceil(h / n) by averaging each n x n
// block (blocks at the right and bottom edges average the pixels they hold).
// Integer depths round the mean to nearest ((sum + count / 2) / count);
// float sums in double and rounds the mean to float.
// At n = 1 the world itself, not a copy.
standalone::World downsample(standalone::World world, int n);

}  // namespace tool
