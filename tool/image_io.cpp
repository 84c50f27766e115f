/*
 * Reads image files into a World of a chosen depth and writes a World out as PNG, TIFF or OpenEXR
 * through OpenImageIO. On the way in, open_input checks the file and fills an ImageInfo,
 * read_pixels decodes the whole image, and fill_world picks the channels and converts each sample.
 * On the way out, write_image packs the pixels as RGBA, encodes them in memory, and lets TempFile
 * put the bytes on disk and rename them into place. Colour in a World is straight, not
 * premultiplied, and its 16-bit samples run from 0 to 32768, while files use 0 to 65535. Failures
 * are thrown as FileError. Two further helpers shrink an image by averaging and tell whether a
 * size fits the effect's buffers.
 */
#include "tool/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "tool/text.h"

namespace tool {
namespace {

using standalone::World;

// Largest number of floats that the effect's buffers can address.
constexpr long long kMaxFloats = 2147483647LL;

// The dot is part of the result: "a/b.png" gives ".png". A dot before the last slash belongs to a
// folder, so "shots.v2/frame" gives an empty string.
std::string extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// OpenImageIO's last message, on one line.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text.empty() ? "unknown reason" : text;
}

// Some format libraries (libpng) also print their complaints to stderr; the
// same text reaches us through geterror(), so while a reader or writer works
// stderr goes to /dev/null and the command prints one line of its own.
class QuietStderr {
 public:
  // Flushed first, so that text already buffered still reaches the real stderr and not /dev/null.
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  // The flush comes before the descriptor is put back, so what a library left in the buffer still
  // goes to /dev/null. As this is a destructor, stderr also comes back when an exception leaves
  // the block.
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  // A copy would restore and close the same saved descriptor a second time.
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// Refuses a path that is not there, not a file, or not readable, with a
// plain reason before OpenImageIO is asked.
void check_readable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw FileError(path + ": cannot be read: " + std::strerror(errno), 2);
  if (S_ISDIR(st.st_mode)) throw FileError(path + ": is a folder, not an image file", 2);
  if (::access(path.c_str(), R_OK) != 0) throw FileError(path + ": cannot be read: " + std::strerror(errno), 2);
  // Caught here so that the user reads that the file is empty, not a decoder's message about a bad
  // header.
  if (st.st_size == 0) throw FileError(path + ": is empty (0 bytes)", 2);
}

// Which stored channel feeds red, green, blue and alpha (-1: none).
struct ChannelMap {
  int rgb[3] = {0, 0, 0};
  int alpha = -1;
};

// One channel is grey without alpha. With more, the alpha that the file declares wins; failing
// that, the second of two or the fourth of four or more is taken, and three channels are plain
// RGB. The colours are the remaining channels in stored order: with four channels and alpha
// declared at 0, red, green and blue come from 1, 2 and 3.
ChannelMap map_channels(const OIIO::ImageSpec& spec) {
  const int n = spec.nchannels;
  ChannelMap m;
  if (n == 1) return m;
  if (spec.alpha_channel >= 0 && spec.alpha_channel < n)
    m.alpha = spec.alpha_channel;
  else if (n == 2)
    m.alpha = 1;
  else if (n >= 4)
    m.alpha = 3;
  std::vector<int> colour;
  for (int c = 0; c < n; ++c)
    if (c != m.alpha) colour.push_back(c);
  if (colour.size() >= 3) {
    for (int i = 0; i < 3; ++i) m.rgb[i] = colour[i];
  } else {
    // With fewer than three colour channels the first one is used as grey for all three.
    for (int i = 0; i < 3; ++i) m.rgb[i] = colour.empty() ? 0 : colour[0];
  }
  return m;
}

// Opens a file for both read_image_info and read_image, and fills `info` only once all checks have
// passed. No pixel is decoded here; the caller owns the reader that is returned.
std::unique_ptr<OIIO::ImageInput> open_input(const std::string& path, ImageInfo& info) {
  check_readable(path);
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // keep stored straight colour as it is
  std::unique_ptr<OIIO::ImageInput> in;
  {
    QuietStderr quiet;
    in = OIIO::ImageInput::open(path, &config);
  }
  // There is no reader object to ask when opening fails, so the message comes from the library's
  // global geterror().
  if (!in) throw FileError(path + ": cannot be read: not an image file (" + one_line(OIIO::geterror()) + ")", 2);
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.deep) throw FileError(path + ": deep images are not supported", 2);
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
    throw FileError(path + ": has no pixels (" + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                        ")",
                    2);
  // Counts at least four floats a pixel, because a World holds four channels even for a grey file.
  // The product is formed in 64 bits. A square image of 23170 pixels a side passes with 2147395600
  // floats; 23171 a side is refused.
  if (static_cast<long long>(spec.width) * spec.height * std::max(spec.nchannels, 4) > kMaxFloats)
    throw FileError(path + ": too large (" + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                        " pixels)",
                    2);
  info.width = spec.width;
  info.height = spec.height;
  info.channels = spec.nchannels;
  info.format = in->format_name();
  // Colour is premultiplied unless the file says that its alpha is
  // unassociated: PNG always does, TIFF when its extra sample says so,
  // OpenEXR never.
  info.premultiplied = map_channels(spec).alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 1;
  // The depth that suits the file's samples. Whatever is not unsigned 8 or 16 bits, half floats
  // included, counts as 32, and read_image then reads it as float.
  switch (spec.format.basetype) {
    case OIIO::TypeDesc::UINT8:
      info.depth = 8;
      break;
    case OIIO::TypeDesc::UINT16:
      info.depth = 16;
      break;
    default:
      info.depth = 32;
  }
  return in;
}

// ---- Channel conversions into host values of a depth. ----
std::uint8_t to8(std::uint8_t b) { return b; }
// Adding half the divisor rounds to the nearest value: 32768 gives 8388607 / 65535 = 128. The
// largest sum still fits 32 bits.
std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t(v) * 255u + 32767u) / 65535u); }
// Clamps to 0..1 before scaling, since converting an out-of-range float to an integer is
// undefined. Adding 0.5 rounds: 0.5 becomes 128.
std::uint8_t to8(float f) {
  if (!(f > 0.0f)) return 0;  // NaN too
  if (f >= 1.0f) return 255;
  return static_cast<std::uint8_t>(f * 255.0f + 0.5f);
}
// Full scale is 32768 here, not 65535, so 255 maps to exactly 32768.
std::uint16_t to16(std::uint8_t b) { return static_cast<std::uint16_t>((std::uint32_t(b) * 32768u + 127u) / 255u); }
// The largest input gives 65535 * 32768 + 32767 = 2147483647, which fits the 32-bit sum, and
// divides down to 32768.
std::uint16_t to16(std::uint16_t v) {
  return static_cast<std::uint16_t>((std::uint32_t(v) * 32768u + 32767u) / 65535u);
}
// The negated comparison also catches NaN, which becomes 0.
std::uint16_t to16(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 32768;
  return static_cast<std::uint16_t>(f * 32768.0f + 0.5f);
}
float to32(std::uint8_t b) { return static_cast<float>(b) / 255.0f; }
float to32(std::uint16_t v) { return static_cast<float>(v) / 65535.0f; }
float to32(float f) { return f; }

// Opaque alpha on the scale of the file's samples, because it passes through to8, to16 or to32
// like a stored one. That is why the 16-bit value is 65535: to16 turns it into 32768.
template <class T>
T full_alpha();
template <>
std::uint8_t full_alpha<std::uint8_t>() { return 255; }
template <>
std::uint16_t full_alpha<std::uint16_t>() { return 65535; }
template <>
float full_alpha<float>() { return 1.0f; }

// Expects `data` as rows without padding, `channels` samples a pixel, in the size of the World. T
// is the sample type read from the file; the World's depth is independent of it, so each pairing
// goes through a to8, to16 or to32 overload.
template <class T>
void fill_world(const std::vector<T>& data, int channels, const ChannelMap& map, bool unpremultiply, World& world) {
  const int depth = world.depth();
  for (A_long y = 0; y < world.height(); ++y) {
    for (A_long x = 0; x < world.width(); ++x) {
      const T* px = data.data() + (static_cast<std::size_t>(y) * world.width() + x) * channels;
      T rgba[4] = {px[map.rgb[0]], px[map.rgb[1]], px[map.rgb[2]],
                   map.alpha >= 0 ? px[map.alpha] : full_alpha<T>()};
      // Only float samples are divided, so a premultiplied file must be read as float, which
      // read_image sees to. An integer type would ignore `unpremultiply`.
      if constexpr (std::is_same_v<T, float>) {
        // Stored 0.25 at alpha 0.5 becomes 0.5. Where alpha is 0 there is nothing to divide by,
        // and the colour stays as stored.
        if (unpremultiply && rgba[3] > 0.0f)
          for (int c = 0; c < 3; ++c) rgba[c] /= rgba[3];
      }
      if (depth == 8) {
        PF_Pixel& p = world.p8(x, y);
        // The pixel structs start with alpha, while rgba[] ends with it.
        p = PF_Pixel{to8(rgba[3]), to8(rgba[0]), to8(rgba[1]), to8(rgba[2])};
      } else if (depth == 16) {
        PF_Pixel16& p = world.p16(x, y);
        p = PF_Pixel16{to16(rgba[3]), to16(rgba[0]), to16(rgba[1]), to16(rgba[2])};
      } else {
        PF_PixelFloat& p = world.pf(x, y);
        p = PF_PixelFloat{to32(rgba[3]), to32(rgba[0]), to32(rgba[1]), to32(rgba[2])};
      }
    }
  }
}

// T and `type` must name the same sample type: the library writes into the vector through an
// untyped pointer, and only `type` tells it how large a sample is.
template <class T>
World read_pixels(OIIO::ImageInput& in, const std::string& path, OIIO::TypeDesc type, const ImageInfo& info,
                  int depth) {
  std::vector<T> data(static_cast<std::size_t>(info.width) * info.height * info.channels);
  bool ok = false;
  {
    QuietStderr quiet;
    // Reads the first subimage at its full resolution, with all its channels.
    ok = in.read_image(0, 0, 0, info.channels, type, data.data());
  }
  if (!ok)
    throw FileError(path + ": cannot be read, truncated or corrupt: " + one_line(in.geterror()), 2);
  World world(info.width, info.height, depth);
  fill_world(data, info.channels, map_channels(in.spec()), info.premultiplied, world);
  return world;
}

// A new, hidden file beside the output whose name ends in the same
// extension ("dir/.name.tmp-XXXXXX.png"), open for writing; removed again
// unless it was renamed into place.
class TempFile {
 public:
  // The file is made in the target's own folder so that the later rename stays within one file
  // system. For "out/a.png" the pattern is "out/.a.tmp-XXXXXX.png", and mkstemps replaces the six
  // X; the suffix length tells it where they end.
  explicit TempFile(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string ext = extension(name);
    std::string pattern = dir + "." + name.substr(0, name.size() - ext.size()) + ".tmp-XXXXXX" + ext;
    fd_ = ::mkstemps(pattern.data(), static_cast<int>(ext.size()));
    if (fd_ < 0) throw FileError(target + ": cannot be written: " + std::strerror(errno), 1);
    path_ = pattern;
    // mkstemps makes the file private; give it the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
  }
  // The descriptor is still open here only if write_all did not get as far as closing it. Without
  // a successful rename the file is removed, so a failed write leaves no remains.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Writes all bytes and closes the file; false (with errno) on any failure.
  bool write_all(const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    // A write may take fewer bytes than it was given, so the loop goes on from `done`; one
    // interrupted by a signal before it wrote anything is tried again.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again, even
    // when close() fails. The result of close() counts because some file systems report a failed
    // write only there.
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // The rename replaces an existing target in one step: a reader of that path finds either the old
  // file or the complete new one.
  bool rename_to(const std::string& target) {
    renamed_ = std::rename(path_.c_str(), target.c_str()) == 0;
    return renamed_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Scales 0..32768 to 0..65535, rounding: 16384 becomes 32768. Values above 32768 are clamped
// first, which also keeps the product within 32 bits.
std::uint16_t host16_to_file(std::uint16_t h) {
  const std::uint32_t v = std::min<std::uint32_t>(h, 32768u);
  return static_cast<std::uint16_t>((v * 65535u + 16384u) / 32768u);
}
// The file cannot hold values outside 0..1: those above become 65535, negative ones and NaN become
// 0.
std::uint16_t float_to_file16(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(f * 65535.0f + 0.5f);
}

}  // namespace

// Only opens the file, so it is cheap, but a file whose pixel data is truncated can still pass
// here and fail in read_image.
ImageInfo read_image_info(const std::string& path) {
  ImageInfo info;
  open_input(path, info);
  return info;
}

// `depth` is that of the World returned, not of the file: a 16-bit file read at depth 8 is decoded
// as 16-bit samples and reduced in fill_world.
World read_image(const std::string& path, int depth) {
  ImageInfo info;
  auto in = open_input(path, info);
  // Premultiplied colour is read as float, to be unpremultiplied.
  if (info.premultiplied || info.depth == 32) return read_pixels<float>(*in, path, OIIO::TypeDesc::FLOAT, info, depth);
  if (info.depth == 16) return read_pixels<std::uint16_t>(*in, path, OIIO::TypeDesc::UINT16, info, depth);
  return read_pixels<std::uint8_t>(*in, path, OIIO::TypeDesc::UINT8, info, depth);
}

std::string output_type(const std::string& path) {
  const std::string ext = lower(extension(path));
  if (ext == ".png") return "png";
  if (ext == ".tif" || ext == ".tiff") return "tif";
  if (ext == ".exr") return "exr";
  return "";
}

// The stored sample type follows from the file type and the depth. OpenEXR gets floats at every
// depth; otherwise 8 and 16 bits are kept, and a 32-bit World becomes 16 bits in a PNG and floats
// in a TIFF.
void write_image(const World& world, const std::string& path) {
  const std::string type = output_type(path);
  if (type.empty()) throw FileError(path + ": cannot be written: not a PNG, TIFF or OpenEXR file name", 2);
  const int depth = world.depth();
  const A_long w = world.width(), h = world.height();
  const std::size_t count = static_cast<std::size_t>(w) * h * 4;

  // The pixels as the file stores them, RGBA.
  OIIO::TypeDesc file_type = OIIO::TypeDesc::FLOAT;
  // One of the three buffers is filled, and file_type must name the same one, since it later
  // selects the pointer that goes to the encoder.
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  std::vector<float> f32;
  if (type == "exr") {
    f32.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        float* o = &f32[(static_cast<std::size_t>(y) * w + x) * 4];
        if (depth == 8) {
          const PF_Pixel& p = world.p8(x, y);
          o[0] = p.red / 255.0f, o[1] = p.green / 255.0f, o[2] = p.blue / 255.0f, o[3] = p.alpha / 255.0f;
        } else if (depth == 16) {
          const PF_Pixel16& p = world.p16(x, y);
          o[0] = p.red / 32768.0f, o[1] = p.green / 32768.0f, o[2] = p.blue / 32768.0f, o[3] = p.alpha / 32768.0f;
        } else {
          const PF_PixelFloat& p = world.pf(x, y);
          o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
        }
        for (int c = 0; c < 3; ++c) o[c] *= o[3];  // OpenEXR holds premultiplied colour
      }
  } else if (depth == 8) {
    file_type = OIIO::TypeDesc::UINT8;
    u8.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        const PF_Pixel& p = world.p8(x, y);
        std::uint8_t* o = &u8[(static_cast<std::size_t>(y) * w + x) * 4];
        o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
      }
  } else if (depth == 16 || type == "png") {
    // PNG has no float samples, so a 32-bit World is clamped and rounded to 16 bits here.
    file_type = OIIO::TypeDesc::UINT16;
    u16.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        std::uint16_t* o = &u16[(static_cast<std::size_t>(y) * w + x) * 4];
        if (depth == 16) {
          const PF_Pixel16& p = world.p16(x, y);
          o[0] = host16_to_file(p.red), o[1] = host16_to_file(p.green), o[2] = host16_to_file(p.blue),
          o[3] = host16_to_file(p.alpha);
        } else {
          const PF_PixelFloat& p = world.pf(x, y);
          o[0] = float_to_file16(p.red), o[1] = float_to_file16(p.green), o[2] = float_to_file16(p.blue),
          o[3] = float_to_file16(p.alpha);
        }
      }
  } else {
    // Reached by a 32-bit TIFF alone. Values above 1 are kept, and the colour stays straight.
    f32.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        const PF_PixelFloat& p = world.pf(x, y);
        float* o = &f32[(static_cast<std::size_t>(y) * w + x) * 4];
        o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
      }
  }
  const void* pixels = file_type == OIIO::TypeDesc::UINT8    ? static_cast<const void*>(u8.data())
                       : file_type == OIIO::TypeDesc::UINT16 ? static_cast<const void*>(u16.data())
                                                             : static_cast<const void*>(f32.data());

  // The file is made in memory first and then written with every write
  // checked: a format library that does not report a failed write (libpng
  // does not) cannot leave a short file that looks complete.
  auto fail = [&](const std::string& why) { return FileError(path + ": cannot be written: " + one_line(why), 1); };
  // Declared outside the block because it outlives the encoder. When the block ends the image is
  // complete and stderr is back, before anything is written to disk.
  std::vector<unsigned char> bytes;
  {
    QuietStderr quiet;
    // Declared before the writer, which keeps a pointer to it, so that the writer is destroyed
    // first.
    OIIO::Filesystem::IOVecOutput memory(bytes);
    auto out = OIIO::ImageOutput::create(path);  // the extension chooses the format
    if (!out) throw fail(OIIO::geterror());
    // Must come before open(), which would otherwise create the file at `path` itself.
    if (!out->set_ioproxy(&memory)) throw fail(out->geterror());
    OIIO::ImageSpec spec(w, h, 4, file_type);
    spec.channelnames = {"R", "G", "B", "A"};
    spec.alpha_channel = 3;
    if (type != "exr") spec.attribute("oiio:UnassociatedAlpha", 1);  // the colour is straight: store it as it is
    if (!out->open(path, spec)) throw fail(out->geterror());
    if (!out->write_image(file_type, pixels)) {
      // The reason is fetched before close(), so that closing cannot change it.
      const std::string why = out->geterror();
      out->close();
      throw fail(why);
    }
    // Encoders may put out their last data on closing, so a failure here means the bytes are
    // incomplete.
    if (!out->close()) throw fail(out->geterror());
  }
  TempFile temp(path);
  // Until the rename, whatever stood at `path` is untouched. The message is built from errno
  // before TempFile's destructor makes further system calls.
  if (!temp.write_all(bytes) || !temp.rename_to(path)) throw fail(std::strerror(errno));
}

// Traced for 1920 x 1080: squared is 4852800, root about 2202.9, v = 2 + 1101 = 1103, and both
// working sides come to 2206. That is 4866436 pixels, well under the limit of 536870911.
bool fits_working_buffers(long long width, long long height) {
  if (width <= 0 || height <= 0) return false;
  // As the effect sizes its working image: the squared diagonal as a 32-bit
  // integer, its square root in single precision, v = 2 + floor(root / 2),
  // and the image centred with margins v - w / 2 and v - h / 2.
  if (width > 65535 || height > 65535) return false;
  const long long squared = width * width + height * height;
  if (squared > kMaxFloats) return false;
  const float root = std::sqrt(static_cast<float>(squared));
  // The cast truncates toward zero, so subtracting the negative half adds its floor: -1101.45
  // becomes -1101, and v is 1103.
  const long long v = 2 - static_cast<long long>(root * -0.5f);
  const long long work_width = width + 2 * (v - width / 2);
  const long long work_height = height + 2 * (v - height / 2);
  // Compares by division first. The last test divides the limit by 4 because each working pixel
  // takes four floats.
  if (work_width > kMaxFloats / work_height) return false;
  return work_width * work_height <= kMaxFloats / 4;
}

// Each output pixel is the mean of an n x n block, channel by channel. A factor of 1 or less
// returns the image unchanged.
World downsample(const World& in, int n) {
  if (n <= 1) return in;
  // Rounds up so that no source pixel is dropped: 1921 columns at n = 2 give 961, the last
  // averaged from a single column. Blocks at the right and bottom edges are cut to the image, and
  // `count` is their real size, at least 1.
  const A_long w = (in.width() + n - 1) / n, h = (in.height() + n - 1) / n;
  World out(w, h, in.depth());
  for (A_long oy = 0; oy < h; ++oy)
    for (A_long ox = 0; ox < w; ++ox) {
      const A_long x0 = ox * n, y0 = oy * n;
      const A_long x1 = std::min<A_long>(x0 + n, in.width()), y1 = std::min<A_long>(y0 + n, in.height());
      const long long count = static_cast<long long>(x1 - x0) * (y1 - y0);
      if (in.depth() == 32) {
        double sum[4] = {0, 0, 0, 0};  // alpha, red, green, blue
        for (A_long y = y0; y < y1; ++y)
          for (A_long x = x0; x < x1; ++x) {
            const PF_PixelFloat& p = in.pf(x, y);
            sum[0] += p.alpha, sum[1] += p.red, sum[2] += p.green, sum[3] += p.blue;
          }
        auto mean = [&](int c) { return static_cast<float>(sum[c] / static_cast<double>(count)); };
        out.pf(ox, oy) = PF_PixelFloat{mean(0), mean(1), mean(2), mean(3)};
      } else {
        long long sum[4] = {0, 0, 0, 0};
        for (A_long y = y0; y < y1; ++y)
          for (A_long x = x0; x < x1; ++x) {
            if (in.depth() == 8) {
              const PF_Pixel& p = in.p8(x, y);
              sum[0] += p.alpha, sum[1] += p.red, sum[2] += p.green, sum[3] += p.blue;
            } else {
              const PF_Pixel16& p = in.p16(x, y);
              sum[0] += p.alpha, sum[1] += p.red, sum[2] += p.green, sum[3] += p.blue;
            }
          }
        // Half the count is added to round to the nearest: a sum of 10 over 4 pixels gives (10 +
        // 2) / 4 = 3.
        auto mean = [&](int c) { return (sum[c] + count / 2) / count; };
        if (in.depth() == 8)
          out.p8(ox, oy) = PF_Pixel{static_cast<A_u_char>(mean(0)), static_cast<A_u_char>(mean(1)),
                                    static_cast<A_u_char>(mean(2)), static_cast<A_u_char>(mean(3))};
        else
          out.p16(ox, oy) = PF_Pixel16{static_cast<A_u_short>(mean(0)), static_cast<A_u_short>(mean(1)),
                                       static_cast<A_u_short>(mean(2)), static_cast<A_u_short>(mean(3))};
      }
    }
  return out;
}

}  // namespace tool
