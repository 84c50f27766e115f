#include "tool/io/image_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "effect/work_geometry.h"
#include "tool/io/formats.h"

namespace tool {
namespace {

using standalone::World;
using io::Decoded;
using io::Sample;

std::string extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

bool has_extension(const std::string& path, std::initializer_list<const char*> names) {
  const std::string ext = extension(path);
  for (const char* name : names)
    if (::strcasecmp(ext.c_str(), name) == 0) return true;
  return false;
}

// ---- Which format a file is: its first bytes and its name must agree. ----

struct Format {
  const char* title;                        // as messages say it
  std::initializer_list<const char*> exts;  // the names it may have
  bool (*signature)(const unsigned char* head, std::size_t n);
  Decoded (*read)(const io::Source&, const ReadLimits&, io::Want);
};

bool starts_with(const unsigned char* head, std::size_t n, const char* magic, std::size_t m) {
  return n >= m && std::memcmp(head, magic, m) == 0;
}

const Format kFormats[] = {
    {"PNG", {".png"},
     [](const unsigned char* h, std::size_t n) { return starts_with(h, n, "\x89PNG\r\n\x1a\n", 8); }, io::read_png},
    {"TIFF", {".tif", ".tiff"},
     [](const unsigned char* h, std::size_t n) {
       // Classic TIFF (42) and BigTIFF (43), either byte order.
       return starts_with(h, n, "II*\0", 4) || starts_with(h, n, "MM\0*", 4) || starts_with(h, n, "II+\0", 4) ||
              starts_with(h, n, "MM\0+", 4);
     },
     io::read_tiff},
    {"OpenEXR", {".exr"},
     [](const unsigned char* h, std::size_t n) { return starts_with(h, n, "\x76\x2f\x31\x01", 4); }, io::read_exr},
    {"JPEG", {".jpg", ".jpeg", ".jpe"},
     [](const unsigned char* h, std::size_t n) { return starts_with(h, n, "\xff\xd8\xff", 3); }, io::read_jpeg},
};

const Format& identify(const io::Source& src) {
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, src.file());
  std::rewind(src.file());
  const Format* by_content = nullptr;
  const Format* by_name = nullptr;
  for (const Format& f : kFormats) {
    if (f.signature(head, n)) by_content = &f;
    if (has_extension(src.path(), f.exts)) by_name = &f;
  }
  if (by_content != nullptr && by_content == by_name) return *by_content;
  if (by_content != nullptr && by_name != nullptr)
    throw src.fail(std::string("holds ") + by_content->title + " data but its name says " + by_name->title +
                   "; rename it to match its content");
  if (by_name != nullptr)
    throw src.fail(std::string("is not a readable ") + by_name->title + " image: damaged, or another kind of file");
  if (by_content != nullptr)
    throw src.fail(std::string("holds ") + by_content->title + " data but its name does not end in " +
                   *by_content->exts.begin() + "; rename it");
  throw src.fail("is not an image file that dirblur reads (PNG, TIFF, OpenEXR or JPEG, by content and name)");
}

Decoded decode(const std::string& path, const ReadLimits& limits, io::Want want) {
  const io::Source src(path);
  const Format& format = identify(src);
  if (!limits.layer.empty() && format.read != io::read_exr)
    throw src.fail("has no layer '" + shown_name(limits.layer) + "': only OpenEXR files have named layers");
  return format.read(src, limits, want);
}

// ---- Channel conversions into host values of a depth. ----
std::uint8_t to8(std::uint8_t b) { return b; }
std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t(v) * 255u + 32767u) / 65535u); }
std::uint8_t to8(float f) { return io::from_unit<std::uint8_t>(f); }
std::uint16_t to16(std::uint8_t b) { return static_cast<std::uint16_t>((std::uint32_t(b) * 32768u + 127u) / 255u); }
std::uint16_t to16(std::uint16_t v) {
  return static_cast<std::uint16_t>((std::uint32_t(v) * 32768u + 32767u) / 65535u);
}
std::uint16_t to16(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 32768;
  return static_cast<std::uint16_t>(f * 32768.0f + 0.5f);
}
float to32(std::uint8_t b) { return static_cast<float>(b) / 255.0f; }
float to32(std::uint16_t v) { return static_cast<float>(v) / 65535.0f; }
float to32(float f) { return f; }

template <class T>
T full_alpha();
template <>
std::uint8_t full_alpha<std::uint8_t>() { return 255; }
template <>
std::uint16_t full_alpha<std::uint16_t>() { return 65535; }
template <>
float full_alpha<float>() { return 1.0f; }

template <class T>
T stored(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The decoded pixels into the world, pixel (x, y) at (x + left, y + top).
template <class T>
void fill_world(const Decoded& d, World& world, A_long left, A_long top) {
  const int depth = world.depth();
  const io::ChannelMap& map = d.map;
  const std::size_t channels = static_cast<std::size_t>(d.info.channels);
  for (A_long dy = 0; dy < d.info.height; ++dy) {
    const A_long y = dy + top;
    for (A_long dx = 0; dx < d.info.width; ++dx) {
      const A_long x = dx + left;
      const unsigned char* px =
          d.bytes.data() + (static_cast<std::size_t>(dy) * d.info.width + dx) * channels * sizeof(T);
      T rgba[4] = {stored<T>(px + map.rgb[0] * sizeof(T)), stored<T>(px + map.rgb[1] * sizeof(T)),
                   stored<T>(px + map.rgb[2] * sizeof(T)),
                   map.alpha >= 0 ? stored<T>(px + map.alpha * sizeof(T)) : full_alpha<T>()};
      if constexpr (std::is_same_v<T, float>) {
        // Coverage lies within 0..1: a float alpha beyond it (a filtered
        // edge's -0.015, NaN) would turn the effect's alpha-weighted means
        // into dark or bright streaks. Colour is kept as stored.
        rgba[3] = rgba[3] > 0.0f ? std::min(rgba[3], 1.0f) : 0.0f;
        if (d.info.premultiplied && rgba[3] > 0.0f)
          for (int c = 0; c < 3; ++c) rgba[c] /= rgba[3];
      }
      if (depth == 8) {
        PF_Pixel& p = world.p8(x, y);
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

// Premultiplied colour is unpremultiplied in float: integer samples of such
// a file become floats first, as v x (1 / 255) and v x (1 / 65535).
void to_float(Decoded& d) {
  if (d.sample == Sample::f32) return;
  const std::size_t count = d.bytes.size() / io::sample_bytes(d.sample);
  std::vector<unsigned char> out(count * sizeof(float));
  for (std::size_t i = 0; i < count; ++i) {
    const float f = d.sample == Sample::u8 ? io::unit(d.bytes[i]) : io::unit(stored<std::uint16_t>(&d.bytes[i * 2]));
    std::memcpy(&out[i * sizeof(float)], &f, sizeof f);
  }
  d.bytes = std::move(out);
  d.sample = Sample::f32;
}

// The process's umask, read once as the program starts: reading it means
// setting it, which would let a file made meanwhile by another thread (the
// writer runs beside the render) get the wrong permissions.
const mode_t kUmask = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

// The names of the temporary files beside an output: "dir/" +
// ".name.tmp-" + six letters or digits + ".ext" (the extension kept, so
// that a format is still known by its name). The name must fit the
// folder's limit on names as the output's does: the part before the
// extension is shortened for the 12 added bytes.
struct TempNames {
  std::string dir;     // "" or ending in '/'
  std::string prefix;  // ".name.tmp-"
  std::string ext;     // ".png"

  explicit TempNames(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    ext = extension(name);
    const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const std::size_t added = std::string(".").size() + std::string(".tmp-XXXXXX").size() + ext.size();
    std::string stem = name.substr(0, name.size() - ext.size());
    if (limit > 0 && stem.size() + added > static_cast<std::size_t>(limit))
      stem.resize(static_cast<std::size_t>(limit) > added ? static_cast<std::size_t>(limit) - added : 0);
    prefix = "." + stem + ".tmp-";
  }
  // Whether a name in the folder is one of them.
  bool match(const std::string& name) const {
    if (name.size() != prefix.size() + 6 + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + 6),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  }
};

// The same file still under that name (not removed or replaced meanwhile).
bool still_named(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && open_file.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// A new, hidden file beside the output (TempNames), open for writing and
// locked (flock) by this process until it is renamed into place or
// removed: the lock tells another run that its writer is alive. Removed
// again unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    const TempNames names(target);
    // A run that clears leftovers may take a new file for one between its
    // making and its locking, and remove it: then another is made.
    for (int attempt = 0; fd_ < 0; ++attempt) {
      std::string pattern = names.dir + names.prefix + "XXXXXX" + names.ext;
      const int fd = ::mkstemps(pattern.data(), static_cast<int>(names.ext.size()));
      if (fd < 0) throw FileError(shown_name(target) + ": cannot be written: " + std::strerror(errno), Fault::output);
      // A folder whose file system has no locks (flock fails) cannot tell a
      // live writer from a dead one: there the clearing removes nothing.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      if (still_named(fd, pattern)) {
        fd_ = fd;
        path_ = pattern;
      } else {
        ::close(fd);
        if (attempt == 10)
          throw FileError(shown_name(target) + ": cannot be written: its temporary file keeps being removed",
                          Fault::output);
      }
    }
    // The lock stays with this second descriptor of the file when the
    // first is closed (its close reports the write's last errors).
    lock_fd_ = ::dup(fd_);
    // mkstemps makes the file private: a replaced output keeps its mode, a
    // new one gets the mode a new file would get.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::fchmod(fd_, st.st_mode & 07777);
    } else {
      ::fchmod(fd_, 0666 & ~kUmask);
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Writes all bytes and closes the file; false (with errno) on any failure.
  // `stop` is polled between pieces of a megabyte: once set, the write ends
  // with WriteStopped (and the file is removed).
  bool write_all(const std::vector<unsigned char>& bytes, const std::atomic<int>* stop) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (stop != nullptr && *stop != 0) throw WriteStopped();
      const ssize_t n = ::write(fd_, bytes.data() + done, std::min(kPiece, bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  bool rename_to(const std::string& target) {
    renamed_ = std::rename(path_.c_str(), target.c_str()) == 0;
    return renamed_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int lock_fd_ = -1;
  bool renamed_ = false;
};

// Removes the temporary files of this output that a run left behind when
// it was killed or its machine stopped: those that no live writer holds
// locked. Nothing else is touched, and a file that cannot be looked at is
// left.
void remove_left_over_temp_files(const std::string& target) {
  const TempNames names(target);
  DIR* dir = ::opendir(names.dir.empty() ? "." : names.dir.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir))
    if (names.match(e->d_name)) found.push_back(names.dir + e->d_name);
  ::closedir(dir);
  for (const std::string& path : found) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Locked here, the file's writer is gone: a live one holds its lock
    // from before its first byte until the file is renamed or removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(fd, path))
      ::unlink(path.c_str());
    ::close(fd);
  }
}

std::uint16_t host16_to_file(std::uint16_t h) {
  const std::uint32_t v = std::min<std::uint32_t>(h, 32768u);
  return static_cast<std::uint16_t>((v * 65535u + 16384u) / 32768u);
}

}  // namespace

namespace io {

Source::Source(const std::string& path) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw fail("is a folder, not an image file");
  if (!S_ISREG(st.st_mode)) throw fail("is not a regular file");
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw fail(std::string("cannot be read: ") + std::strerror(errno));
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (size_ == 0) {
    std::fclose(file_);
    throw fail("is empty (0 bytes)");
  }
}

Source::~Source() { std::fclose(file_); }

FileError Source::fail(const std::string& what) const { return FileError(shown_name(path_) + ": " + what, Fault::input); }

std::size_t sample_bytes(Sample s) { return s == Sample::u8 ? 1 : s == Sample::u16 ? 2 : 4; }

ChannelMap map_channels(int n, int alpha) {
  ChannelMap m;
  if (n == 1) return m;
  if (alpha >= 0 && alpha < n)
    m.alpha = alpha;
  else if (n == 2)
    m.alpha = 1;
  else if (n >= 4)
    m.alpha = 3;
  std::vector<int> colour;
  for (int c = 0; c < n; ++c)
    if (c != m.alpha) colour.push_back(c);
  for (int i = 0; i < 3; ++i) m.rgb[i] = colour.size() >= 3 ? colour[static_cast<std::size_t>(i)] : colour.empty() ? 0 : colour[0];
  return m;
}

unsigned char* Decoded::append_rows(std::size_t rows) {
  const std::size_t old = bytes.size();
  bytes.resize(old + rows * row_bytes());
  return bytes.data() + old;
}

std::uint64_t product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return UINT64_MAX;
  return abc;
}

namespace {
std::string size_text(long long w, long long h) { return std::to_string(w) + " x " + std::to_string(h); }
}  // namespace

void check_claim(const Source& src, long long width, long long height, const ReadLimits& limits) {
  if (width <= 0 || height <= 0) throw src.fail("has no pixels (its header says " + size_text(width, height) + ")");
  const long long n = limits.downsample;
  const long long render_w = (width + n - 1) / n, render_h = (height + n - 1) / n;
  if (!fits_working_buffers(render_w, render_h))
    throw src.fail("too large: its header claims " + size_text(width, height) + " pixels" +
                   (n > 1 ? " (" + size_text(render_w, render_h) + " at --downsample " + std::to_string(n) + ")" : "") +
                   "; the effect's working buffers hold an image whose diagonal stays below about 23,000 pixels");
}

void check_tile(const Source& src, long long tile_width, long long tile_height, long long width, long long height) {
  auto limit = [](long long side) { return std::max<long long>((side + 15) / 16 * 16, 256); };
  if (tile_width <= 0 || tile_height <= 0 || tile_width > limit(width) || tile_height > limit(height))
    throw src.fail("its tiles of " + size_text(tile_width, tile_height) + " pixels do not suit an image of " +
                   size_text(width, height) + " (at most " + size_text(limit(width), limit(height)) + ")");
}

void check_bytes(const Source& src, long long width, long long height, std::uint64_t needed, std::uint64_t max_ratio) {
  const std::uint64_t can_hold = product(src.size(), max_ratio);
  if (needed > can_hold)
    throw src.fail("its header claims " + size_text(width, height) + " pixels (" + std::to_string(needed) +
                   " bytes of pixel data), more than its " + std::to_string(src.size()) +
                   " bytes can hold; the file is damaged or crafted");
}

}  // namespace io

namespace {
ImageInfo header_info(const std::string& path, const ReadLimits& limits, io::Want want) {
  const Decoded d = decode(path, limits, want);
  ImageInfo info = d.info;
  info.frame_width = info.width;
  info.frame_height = info.height;
  if (d.meta.has_windows) {  // the layer: display window U data window
    const Box u = io::union_box(d.meta.display_window, d.meta.data_window);
    info.width = static_cast<int>(u.width());
    info.height = static_cast<int>(u.height());
    info.frame_width = static_cast<int>(d.meta.display_window.width());
    info.frame_height = static_cast<int>(d.meta.display_window.height());
  }
  return info;
}
}  // namespace

ImageInfo read_image_info(const std::string& path, const ReadLimits& limits) {
  return header_info(path, limits, io::Want::header);
}

ImageInfo read_complete_image_info(const std::string& path) {
  return header_info(path, ReadLimits{}, io::Want::complete);
}

Image read_image(const std::string& path, int depth, const ReadLimits& limits) {
  Decoded d = decode(path, limits, io::Want::pixels);
  if (depth == 0) depth = d.info.depth;
  if (d.info.premultiplied) to_float(d);
  // An OpenEXR's layer covers display window U data window.
  A_long width = d.info.width, height = d.info.height, left = 0, top = 0;
  if (d.meta.has_windows) {
    const Box u = io::union_box(d.meta.display_window, d.meta.data_window);
    width = static_cast<A_long>(u.width());
    height = static_cast<A_long>(u.height());
    left = d.meta.data_window.x_min - u.x_min;
    top = d.meta.data_window.y_min - u.y_min;
  }
  Image image{World(width, height, depth), std::move(d.meta)};
  switch (d.sample) {
    case Sample::u8:
      fill_world<std::uint8_t>(d, image.world, left, top);
      break;
    case Sample::u16:
      fill_world<std::uint16_t>(d, image.world, left, top);
      break;
    case Sample::f32:
      fill_world<float>(d, image.world, left, top);
      break;
  }
  return image;
}

Image downsample(Image image, int n) {
  if (n <= 1) return image;
  Image out{downsample(std::move(image.world), n), std::move(image.meta)};
  auto scale = [n](Box& b) {
    const long long w = b.width(), h = b.height();
    auto floor_div = [n](int v) { return static_cast<int>(v >= 0 ? v / n : -((-static_cast<long long>(v) + n - 1) / n)); };
    b.x_min = floor_div(b.x_min);
    b.y_min = floor_div(b.y_min);
    b.x_max = static_cast<int>(b.x_min + (w + n - 1) / n - 1);
    b.y_max = static_cast<int>(b.y_min + (h + n - 1) / n - 1);
  };
  if (out.meta.has_windows) {
    scale(out.meta.display_window);
    scale(out.meta.data_window);
  }
  return out;
}

std::string output_type(const std::string& path) {
  if (has_extension(path, {".png"})) return "png";
  if (has_extension(path, {".tif", ".tiff"})) return "tif";
  if (has_extension(path, {".exr"})) return "exr";
  return "";
}

bool is_image_name(const std::string& path) {
  for (const Format& f : kFormats)
    if (has_extension(path, f.exts)) return true;
  return false;
}

std::string shown_name(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b == 0x1b) {
      out += "\\e";
    } else if (b < 0x20 || b == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The top-left corner of a world read with windows, in the file's
// coordinates.
Box world_box(const World& world, const ImageMeta& meta) {
  Box b;
  if (meta.has_windows) {
    const Box u = io::union_box(meta.display_window, meta.data_window);
    b.x_min = u.x_min;
    b.y_min = u.y_min;
  }
  b.x_max = static_cast<int>(b.x_min + static_cast<long long>(world.width()) - 1);
  b.y_max = static_cast<int>(b.y_min + static_cast<long long>(world.height()) - 1);
  return b;
}

bool visible(const World& world, A_long x, A_long y) {
  for (int c = 0; c < 4; ++c)
    if (world.channel(x, y, c) != 0.0f) return true;
  return false;
}

// The windows of an OpenEXR output: the input's display window, and its data
// window grown to every pixel that is not transparent black (the smear may
// reach beyond it), within the world.
void exr_windows(const World& world, ImageMeta& meta) {
  const Box all = world_box(world, meta);
  if (!meta.has_windows) {
    meta.has_windows = true;
    meta.display_window = meta.data_window = all;
    return;
  }
  Box d = meta.data_window;
  for (A_long y = 0; y < world.height(); ++y)
    for (A_long x = 0; x < world.width(); ++x)
      if (visible(world, x, y)) {
        const int fx = all.x_min + static_cast<int>(x), fy = all.y_min + static_cast<int>(y);
        d.x_min = std::min(d.x_min, fx), d.x_max = std::max(d.x_max, fx);
        d.y_min = std::min(d.y_min, fy), d.y_max = std::max(d.y_max, fy);
      }
  d.x_min = std::max(d.x_min, all.x_min), d.y_min = std::max(d.y_min, all.y_min);
  d.x_max = std::min(d.x_max, all.x_max), d.y_max = std::min(d.y_max, all.y_max);
  meta.data_window = d;
}

// Abandons the write when a stop was asked for.
void stop_point(const WriteOptions& options) {
  if (options.stop != nullptr && *options.stop != 0) throw WriteStopped();
}

}  // namespace

namespace {

FileError write_error(const std::string& path, const std::string& why) {
  return FileError(shown_name(path) + ": cannot be written: " + why, Fault::output);
}

}  // namespace

void write_image(const World& world, const ImageMeta& meta, const std::string& path, const WriteOptions& options) {
  store_image(encode_image(world, meta, path, options), options);
}

EncodedImage encode_image(const World& world, const ImageMeta& input_meta, const std::string& path,
                          const WriteOptions& options) {
  const std::string type = output_type(path);
  if (type.empty())
    throw FileError(shown_name(path) + ": cannot be written: not a PNG, TIFF or OpenEXR file name", Fault::usage);
  stop_point(options);
  const int depth = world.depth();
  ImageMeta meta = input_meta;
  // The pixels written: an OpenEXR output's data window; a PNG or TIFF
  // output's frame, the display window of a world read with windows (the
  // overscan of an OpenEXR input stays out, as a compositing host leaves
  // it), else the whole world.
  A_long x0 = 0, y0 = 0, w = world.width(), h = world.height();
  if (type == "exr") {
    exr_windows(world, meta);
    const Box all = world_box(world, meta);
    x0 = meta.data_window.x_min - all.x_min;
    y0 = meta.data_window.y_min - all.y_min;
    w = static_cast<A_long>(meta.data_window.width());
    h = static_cast<A_long>(meta.data_window.height());
  } else if (meta.has_windows) {
    const Box all = world_box(world, meta);
    w = static_cast<A_long>(std::min<long long>(meta.display_window.width(), world.width()));
    h = static_cast<A_long>(std::min<long long>(meta.display_window.height(), world.height()));
    // Windows reduced by --downsample may sit a pixel off the world's blocks.
    x0 = std::clamp<A_long>(meta.display_window.x_min - all.x_min, 0, world.width() - w);
    y0 = std::clamp<A_long>(meta.display_window.y_min - all.y_min, 0, world.height() - h);
  }
  const std::size_t count = static_cast<std::size_t>(w) * h * 4;

  // The pixels as the file stores them, RGBA.
  io::Pixels pixels;
  pixels.width = w;
  pixels.height = h;
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  std::vector<float> f32;
  if (type == "exr") {
    f32.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        float* o = &f32[(static_cast<std::size_t>(y) * w + x) * 4];
        if (depth == 8) {
          const PF_Pixel& p = world.p8(x + x0, y + y0);
          o[0] = p.red / 255.0f, o[1] = p.green / 255.0f, o[2] = p.blue / 255.0f, o[3] = p.alpha / 255.0f;
        } else if (depth == 16) {
          const PF_Pixel16& p = world.p16(x + x0, y + y0);
          o[0] = p.red / 32768.0f, o[1] = p.green / 32768.0f, o[2] = p.blue / 32768.0f, o[3] = p.alpha / 32768.0f;
        } else {
          const PF_PixelFloat& p = world.pf(x + x0, y + y0);
          o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
        }
        // OpenEXR holds premultiplied colour: the inverse of reading, so
        // colour where alpha is 0 (a glow, added light) is kept as it is.
        if (o[3] > 0.0f)
          for (int c = 0; c < 3; ++c) o[c] *= o[3];
      }
  } else if (depth == 8) {
    u8.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        const PF_Pixel& p = world.p8(x + x0, y + y0);
        std::uint8_t* o = &u8[(static_cast<std::size_t>(y) * w + x) * 4];
        o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
      }
  } else if (depth == 16 || type == "png") {
    u16.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        std::uint16_t* o = &u16[(static_cast<std::size_t>(y) * w + x) * 4];
        if (depth == 16) {
          const PF_Pixel16& p = world.p16(x + x0, y + y0);
          o[0] = host16_to_file(p.red), o[1] = host16_to_file(p.green), o[2] = host16_to_file(p.blue),
          o[3] = host16_to_file(p.alpha);
        } else {
          const PF_PixelFloat& p = world.pf(x + x0, y + y0);
          auto to_file = [](float f) { return io::from_unit<std::uint16_t>(f); };
          o[0] = to_file(p.red), o[1] = to_file(p.green), o[2] = to_file(p.blue), o[3] = to_file(p.alpha);
        }
      }
  } else {
    f32.resize(count);
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        const PF_PixelFloat& p = world.pf(x + x0, y + y0);
        float* o = &f32[(static_cast<std::size_t>(y) * w + x) * 4];
        o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
      }
  }
  if (!u8.empty()) {
    pixels.sample = Sample::u8;
    pixels.data = u8.data();
  } else if (!u16.empty()) {
    pixels.sample = Sample::u16;
    pixels.data = u16.data();
  } else {
    pixels.sample = Sample::f32;
    pixels.data = f32.data();
  }

  // The file is made in memory first and then written with every write
  // checked: a format library that does not report a failed write (libpng
  // does not) cannot leave a short file that looks complete.
  EncodedImage image{path, {}};
  try {
    image.bytes = type == "png"   ? io::encode_png(pixels, meta, options.png_compression)
                  : type == "tif" ? io::encode_tiff(pixels, meta)
                                  : io::encode_exr(pixels, meta, options.exr_type);
  } catch (const std::bad_alloc&) {
    throw write_error(path, "out of memory");
  } catch (const std::exception& e) {
    throw write_error(path, e.what());
  }
  return image;
}

void store_image(const EncodedImage& image, const WriteOptions& options) {
  stop_point(options);
  remove_left_over_temp_files(image.path);
  TempFile temp(image.path);
  if (!temp.write_all(image.bytes, options.stop)) throw write_error(image.path, std::strerror(errno));
  stop_point(options);
  if (!temp.rename_to(image.path)) throw write_error(image.path, std::strerror(errno));
}

bool fits_working_buffers(long long width, long long height) {
  // Sides beyond 65535 have a squared diagonal beyond the limit anyway; they
  // are refused before they are narrowed to the effect's 32-bit sizes.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  WorkGeometry unused;
  return work_geometry(static_cast<A_long>(width), static_cast<A_long>(height), unused);
}

World downsample(World in, int n) {
  if (n <= 1) return in;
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
