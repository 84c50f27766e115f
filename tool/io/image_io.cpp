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

#include "tool/io/colour_meta.h"
#include "tool/io/exif.h"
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
  Decoded (*read)(const io::Source&, const ReadLimits&, io::Want, io::RowSink*);
  // Writing: the format's name for output_type ("" for one only read) and
  // its encoder; what a float world is stored as; and whether every depth
  // is stored as premultiplied float over a data window (OpenEXR).
  const char* type;
  std::vector<unsigned char> (*encode)(const io::PixelRows&, const ImageMeta&, const WriteOptions&);
  Sample float_sample;
  bool premultiplied_float;
};

bool starts_with(const unsigned char* head, std::size_t n, const char* magic, std::size_t m) {
  return n >= m && std::memcmp(head, magic, m) == 0;
}

const Format kFormats[] = {
    {"PNG", {".png"},
     [](const unsigned char* h, std::size_t n) { return starts_with(h, n, "\x89PNG\r\n\x1a\n", 8); }, io::read_png,
     "png",
     [](const io::PixelRows& rows, const ImageMeta& meta, const WriteOptions& options) {
       return io::encode_png(rows, meta, options.png_compression);
     },
     Sample::u16, false},
    {"TIFF", {".tif", ".tiff"},
     [](const unsigned char* h, std::size_t n) {
       // Classic TIFF (42) and BigTIFF (43), either byte order.
       return starts_with(h, n, "II*\0", 4) || starts_with(h, n, "MM\0*", 4) || starts_with(h, n, "II+\0", 4) ||
              starts_with(h, n, "MM\0+", 4);
     },
     io::read_tiff, "tif",
     [](const io::PixelRows& rows, const ImageMeta& meta, const WriteOptions&) { return io::encode_tiff(rows, meta); },
     Sample::f32, false},
    {"OpenEXR", {".exr"},
     [](const unsigned char* h, std::size_t n) { return starts_with(h, n, "\x76\x2f\x31\x01", 4); }, io::read_exr,
     "exr",
     [](const io::PixelRows& rows, const ImageMeta& meta, const WriteOptions& options) {
       return io::encode_exr(rows, meta, options.exr_type);
     },
     Sample::f32, true},
    {"JPEG", {".jpg", ".jpeg", ".jpe"},
     [](const unsigned char* h, std::size_t n) { return starts_with(h, n, "\xff\xd8\xff", 3); }, io::read_jpeg, "",
     nullptr, Sample::u8, false},
};

// The format that a name's extension asks an output to be written in;
// null for one that is not written.
const Format* output_format(const std::string& path) {
  for (const Format& f : kFormats)
    if (f.encode != nullptr && has_extension(path, f.exts)) return &f;
  return nullptr;
}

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

Decoded decode(const std::string& path, const ReadLimits& limits, io::Want want, io::RowSink* sink = nullptr) {
  const io::Source src(path);
  const Format& format = identify(src);
  if (!limits.layer.empty() && format.read != io::read_exr)
    throw src.fail("has no layer '" + shown_name(limits.layer) + "': only OpenEXR files have named layers");
  if (!limits.part.empty() && format.read != io::read_exr && format.read != io::read_tiff)
    throw src.fail("has no part '" + shown_name(limits.part) + "': only OpenEXR files have parts and TIFF files pages");
  return format.read(src, limits, want, sink);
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

// One row of a file's pixels (stored samples T, `channels` interleaved)
// into row y of the world from column `left` on.
template <class T>
void fill_row(const unsigned char* in, std::size_t width, std::size_t channels, const io::ChannelMap& map,
              bool premultiplied, World& world, A_long left, A_long y) {
  const int depth = world.depth();
  for (std::size_t dx = 0; dx < width; ++dx, in += channels * sizeof(T)) {
    const A_long x = static_cast<A_long>(dx) + left;
    T rgba[4] = {stored<T>(in + map.rgb[0] * sizeof(T)), stored<T>(in + map.rgb[1] * sizeof(T)),
                 stored<T>(in + map.rgb[2] * sizeof(T)),
                 map.alpha >= 0 ? stored<T>(in + map.alpha * sizeof(T)) : full_alpha<T>()};
    if constexpr (std::is_same_v<T, float>) {
      // Coverage lies within 0..1: a float alpha beyond it (a filtered
      // edge's -0.015, NaN) would turn the effect's alpha-weighted means
      // into dark or bright streaks. Colour is kept as stored.
      rgba[3] = rgba[3] > 0.0f ? std::min(rgba[3], 1.0f) : 0.0f;
      if (premultiplied && rgba[3] > 0.0f)
        for (int c = 0; c < 3; ++c) rgba[c] /= rgba[3];
    }
    if (depth == 8) {
      world.p8(x, y) = PF_Pixel{to8(rgba[3]), to8(rgba[0]), to8(rgba[1]), to8(rgba[2])};
    } else if (depth == 16) {
      world.p16(x, y) = PF_Pixel16{to16(rgba[3]), to16(rgba[0]), to16(rgba[1]), to16(rgba[2])};
    } else {
      world.pf(x, y) = PF_PixelFloat{to32(rgba[3]), to32(rgba[0]), to32(rgba[1]), to32(rgba[2])};
    }
  }
}

// The host's image of a file being read: made once the header is known
// (display window U data window for an OpenEXR, the data window's pixels at
// their place in it), and filled band by band as the decoder delivers them.
class WorldSink final : public io::RowSink {
 public:
  explicit WorldSink(int depth) : depth_(depth) {}

  void start(const Decoded& d) override {
    info_ = d.info;
    sample_ = d.sample;
    map_ = d.map;
    A_long width = d.info.width, height = d.info.height;
    if (d.meta.has_windows) {
      const Box u = io::union_box(d.meta.display_window, d.meta.data_window);
      width = static_cast<A_long>(u.width());
      height = static_cast<A_long>(u.height());
      left_ = d.meta.data_window.x_min - u.x_min;
      top_ = d.meta.data_window.y_min - u.y_min;
    }
    const int depth = depth_ == 0 ? d.info.depth : depth_;
    // Where the decoded rows cover the image, every pixel is written and the
    // image need not be cleared first; rows that a reader leaves out are
    // cleared when the image is taken.
    const bool covered = left_ == 0 && top_ == 0 && width == d.info.width && height == d.info.height;
    world_ = covered ? World::unfilled(width, height, depth) : World(width, height, depth);
    unwritten_.assign(covered ? static_cast<std::size_t>(height) : 0, true);
  }

  unsigned char* band(std::size_t rows) override {
    const std::size_t row = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels) *
                            io::sample_bytes(sample_);
    band_.resize(rows * row);
    return band_.data();
  }

  void put(std::size_t y, std::size_t rows) override {
    const std::size_t width = static_cast<std::size_t>(info_.width), channels = static_cast<std::size_t>(info_.channels);
    const std::size_t row = width * channels * io::sample_bytes(sample_);
    for (std::size_t r = 0; r < rows; ++r) {
      const unsigned char* in = band_.data() + r * row;
      const A_long wy = static_cast<A_long>(y + r) + top_;
      if (!unwritten_.empty()) unwritten_[static_cast<std::size_t>(wy)] = false;
      if (info_.premultiplied && sample_ != Sample::f32) {
        // Premultiplied colour is unpremultiplied in float: integer samples
        // of such a file become floats first, as v x (1 / 255) and
        // v x (1 / 65535).
        floats_.resize(width * channels);
        for (std::size_t i = 0; i < floats_.size(); ++i)
          floats_[i] = sample_ == Sample::u8 ? io::unit(in[i]) : io::unit(stored<std::uint16_t>(in + i * 2));
        in = reinterpret_cast<const unsigned char*>(floats_.data());
        fill_row<float>(in, width, channels, map_, true, world_, left_, wy);
      } else if (sample_ == Sample::u8) {
        fill_row<std::uint8_t>(in, width, channels, map_, info_.premultiplied, world_, left_, wy);
      } else if (sample_ == Sample::u16) {
        fill_row<std::uint16_t>(in, width, channels, map_, info_.premultiplied, world_, left_, wy);
      } else {
        fill_row<float>(in, width, channels, map_, info_.premultiplied, world_, left_, wy);
      }
    }
  }

  World take() {
    const std::size_t row = static_cast<std::size_t>(world_.width()) *
                            static_cast<std::size_t>(standalone::bytes_per_pixel(world_.depth()));
    for (std::size_t y = 0; y < unwritten_.size() && row != 0; ++y) {
      if (unwritten_[y]) std::memset(world_.row(static_cast<A_long>(y)), 0, row);
    }
    unwritten_.clear();
    return std::move(world_);
  }

 private:
  int depth_;
  ImageInfo info_;
  Sample sample_ = Sample::u8;
  io::ChannelMap map_;
  A_long left_ = 0, top_ = 0;
  World world_;
  std::vector<bool> unwritten_;  // rows not yet written, of an image not cleared
  std::vector<unsigned char> band_;
  std::vector<float> floats_;
};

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

// Flushes the folder that holds `path` to the disk. A file system that
// cannot flush a folder (EINVAL) keeps its names by other means.
bool sync_folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int synced;
  while ((synced = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const int why = errno;
  ::close(fd);
  errno = why;
  return synced == 0 || why == EINVAL;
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

  // Writes all bytes, flushes them to the disk (fsync) and closes the file;
  // false (with errno) on any failure. `stop` is polled between pieces of a
  // megabyte: once set, the write ends with WriteStopped (and the file is
  // removed).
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
    int synced;
    while ((synced = ::fsync(fd_)) != 0 && errno == EINTR) {
    }
    const int fd = fd_;
    fd_ = -1;
    if (synced != 0) {
      const int why = errno;
      ::close(fd);
      errno = why;
      return false;
    }
    return ::close(fd) == 0;
  }
  // Renames the file into place, and flushes the folder, so that the new
  // name outlasts a machine that stops; false (with errno) on failure.
  const std::string& path() const { return path_; }
  bool rename_to(const std::string& target) {
    renamed_ = std::rename(path_.c_str(), target.c_str()) == 0;
    return renamed_ && sync_folder(target);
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

// The temporary files of this output that a live writer holds locked (this
// process's own among them), by name.
std::vector<std::string> locked_temp_files(const std::string& target) {
  const TempNames names(target);
  std::vector<std::string> locked;
  DIR* dir = ::opendir(names.dir.empty() ? "." : names.dir.c_str());
  if (dir == nullptr) return locked;
  while (const dirent* e = ::readdir(dir)) {
    if (!names.match(e->d_name)) continue;
    const std::string path = names.dir + e->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) locked.push_back(path);
    ::close(fd);
  }
  ::closedir(dir);
  return locked;
}

// Where the pixels of a file decoded only to find damage go: a band at a
// time, then nowhere.
class DiscardSink final : public io::RowSink {
 public:
  void start(const Decoded& d) override { row_bytes_ = d.row_bytes(); }
  unsigned char* band(std::size_t rows) override {
    band_.resize(rows * row_bytes_);
    return band_.data();
  }
  void put(std::size_t, std::size_t) override {}

 private:
  std::size_t row_bytes_ = 0;
  std::vector<unsigned char> band_;
};

ImageInfo header_info(const std::string& path, const ReadLimits& limits, io::Want want) {
  DiscardSink discard;
  const Decoded d = decode(path, limits, want, &discard);
  ImageInfo info = d.info;
  if (limits.auto_orient && swaps_sides(d.meta.orientation)) std::swap(info.width, info.height);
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
  return header_info(path, ReadLimits{}, io::Want::verified);
}

struct OutputClaim::Held {
  explicit Held(const std::string& target) : file(target) {}
  TempFile file;
};

OutputClaim::OutputClaim(std::unique_ptr<Held> held) : held_(std::move(held)) {}
OutputClaim::~OutputClaim() = default;

std::unique_ptr<OutputClaim> claim_output(const std::string& path) {
  if (!locked_temp_files(path).empty()) return nullptr;
  auto held = std::make_unique<OutputClaim::Held>(path);
  // Another run may have claimed it meanwhile: the first name keeps it.
  for (const std::string& other : locked_temp_files(path))
    if (other < held->file.path()) return nullptr;
  return std::make_unique<OutputClaim>(std::move(held));
}

Image read_image(const std::string& path, int depth, const ReadLimits& limits) {
  WorldSink sink(depth);
  Decoded d = decode(path, limits, io::Want::pixels, &sink);
  if (!limits.auto_orient || d.meta.orientation == 1) return Image{sink.take(), std::move(d.meta)};
  d.meta.turned = d.meta.orientation;
  d.meta.orientation = 1;
  if (swaps_sides(d.meta.turned)) std::swap(d.meta.resolution.x, d.meta.resolution.y);
  return Image{upright(sink.take(), d.meta.turned), std::move(d.meta)};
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
  // The same picture in 1/n of the pixels.
  out.meta.resolution.x /= n;
  out.meta.resolution.y /= n;
  return out;
}

std::string output_type(const std::string& path) {
  const Format* format = output_format(path);
  return format != nullptr ? format->type : "";
}

bool is_image_name(const std::string& path) {
  for (const Format& f : kFormats)
    if (has_extension(path, f.exts)) return true;
  return false;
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

FileError write_error(const std::string& path, const std::string& why) {
  return FileError(shown_name(path) + ": cannot be written: " + why, Fault::output);
}

// A host channel value as a file stores it: 8-bit as it is; 16-bit host
// values (full intensity 32768) as 0..65535; floats as 16-bit clamped to
// 0..1 and rounded, or as they are; integers as floats v / 255, h / 32768.
void to_file(A_u_char v, std::uint8_t& out) { out = v; }
void to_file(A_u_short v, std::uint16_t& out) {
  const std::uint32_t h = std::min<std::uint32_t>(v, 32768u);
  out = static_cast<std::uint16_t>((h * 65535u + 16384u) / 32768u);
}
void to_file(PF_FpShort v, std::uint16_t& out) { out = io::from_unit<std::uint16_t>(v); }
void to_file(A_u_char v, float& out) { out = v / 255.0f; }
void to_file(A_u_short v, float& out) { out = v / 32768.0f; }
void to_file(PF_FpShort v, float& out) { out = v; }

// The rows of a rectangle of the world (pixels P) as a file of samples T
// stores them, red, green, blue and alpha: the one gather of every format
// and depth. `premultiply`: colour x alpha where alpha > 0, the exact
// inverse of reading, so that colour where alpha is 0 (a glow, added
// light) is kept as it is.
template <class T, class P>
class WorldRows final : public io::PixelRows {
 public:
  WorldRows(const World& world, A_long x0, A_long y0, int w, int h, Sample s, bool premultiply)
      : PixelRows(w, h, s), world_(world), x0_(x0), y0_(y0), premultiply_(premultiply) {}

  void fill(int y, int count, unsigned char* bytes) const override {
    T* out = reinterpret_cast<T*>(bytes);
    for (int r = 0; r < count; ++r) {
      const P* in = reinterpret_cast<const P*>(world_.row(y0_ + y + r)) + x0_;
      for (int x = 0; x < width; ++x, out += 4) {
        to_file(in[x].red, out[0]);
        to_file(in[x].green, out[1]);
        to_file(in[x].blue, out[2]);
        to_file(in[x].alpha, out[3]);
        if constexpr (std::is_same_v<T, float>) {
          if (premultiply_ && out[3] > 0.0f)
            for (int c = 0; c < 3; ++c) out[c] *= out[3];
        }
      }
    }
  }

 private:
  const World& world_;
  A_long x0_, y0_;
  bool premultiply_;
};

// The rectangle of the world that an output holds: an OpenEXR output's
// data window (exr_windows, which sets `meta`'s windows); a PNG or TIFF
// output's frame, the display window of a world read with windows (the
// overscan of an OpenEXR input stays out, as a compositing host leaves
// it), else the whole world.
struct Area {
  A_long x0 = 0, y0 = 0, w = 0, h = 0;
};
Area written_area(const World& world, ImageMeta& meta, const Format& format) {
  Area a{0, 0, world.width(), world.height()};
  if (format.premultiplied_float) {
    exr_windows(world, meta);
    const Box all = world_box(world, meta);
    a.x0 = meta.data_window.x_min - all.x_min;
    a.y0 = meta.data_window.y_min - all.y_min;
    a.w = static_cast<A_long>(meta.data_window.width());
    a.h = static_cast<A_long>(meta.data_window.height());
  } else if (meta.has_windows) {
    const Box all = world_box(world, meta);
    a.w = static_cast<A_long>(std::min<long long>(meta.display_window.width(), world.width()));
    a.h = static_cast<A_long>(std::min<long long>(meta.display_window.height(), world.height()));
    // Windows reduced by --downsample may sit a pixel off the world's blocks.
    a.x0 = std::clamp<A_long>(meta.display_window.x_min - all.x_min, 0, world.width() - a.w);
    a.y0 = std::clamp<A_long>(meta.display_window.y_min - all.y_min, 0, world.height() - a.h);
  }
  return a;
}

// The file's bytes, from the world's rows of the area, stored as samples T.
template <class T, class P>
std::vector<unsigned char> encode_rows(const World& world, const Area& a, Sample sample, const Format& format,
                                       const ImageMeta& meta, const WriteOptions& options) {
  const WorldRows<T, P> rows(world, a.x0, a.y0, a.w, a.h, sample, format.premultiplied_float);
  return format.encode(rows, meta, options);
}

// The file's bytes, with the samples that the format stores for the
// world's depth: 8-bit worlds as bytes, 16-bit as 16-bit numbers, floats as
// the format says; every depth as float where the format holds
// premultiplied float.
std::vector<unsigned char> encode_area(const World& world, const Area& a, const Format& format, const ImageMeta& meta,
                                       const WriteOptions& options) {
  using std::uint8_t, std::uint16_t;
  const int depth = world.depth();
  const Sample sample = format.premultiplied_float ? Sample::f32
                        : depth == 8               ? Sample::u8
                        : depth == 16              ? Sample::u16
                                                   : format.float_sample;
  if (sample == Sample::u8) return encode_rows<uint8_t, PF_Pixel>(world, a, sample, format, meta, options);
  if (sample == Sample::u16 && depth == 16)
    return encode_rows<uint16_t, PF_Pixel16>(world, a, sample, format, meta, options);
  if (sample == Sample::u16) return encode_rows<uint16_t, PF_PixelFloat>(world, a, sample, format, meta, options);
  if (depth == 8) return encode_rows<float, PF_Pixel>(world, a, sample, format, meta, options);
  if (depth == 16) return encode_rows<float, PF_Pixel16>(world, a, sample, format, meta, options);
  return encode_rows<float, PF_PixelFloat>(world, a, sample, format, meta, options);
}

}  // namespace

EncodedImage encode_image(const World& world, const ImageMeta& input_meta, const std::string& path,
                          const WriteOptions& options) {
  const Format* format = output_format(path);
  if (format == nullptr)
    throw FileError(shown_name(path) + ": cannot be written: not a PNG, TIFF or OpenEXR file name", Fault::usage);
  stop_point(options);
  ImageMeta meta = input_meta;
  // Never a file that mislabels its pixels or that a reader refuses (the
  // render says so once: icc_profile_unfit).
  if (!icc_profile_unfit(meta.icc_profile, format->type).empty()) meta.icc_profile.clear();
  const Area area = written_area(world, meta, *format);
  // The file is made in memory first and then written with every write
  // checked: a format library that does not report a failed write (libpng
  // does not) cannot leave a short file that looks complete.
  EncodedImage image{path, {}};
  try {
    image.bytes = encode_area(world, area, *format, meta, options);
  } catch (const std::bad_alloc&) {
    throw write_error(path, "out of memory");
  } catch (const std::exception& e) {
    throw write_error(path, e.what());
  }
  return image;
}

void write_image(const World& world, const ImageMeta& meta, const std::string& path, const WriteOptions& options) {
  store_image(encode_image(world, meta, path, options), options);
}

void store_image(const EncodedImage& image, const WriteOptions& options) {
  stop_point(options);
  remove_left_over_temp_files(image.path);
  TempFile temp(image.path);
  if (!temp.write_all(image.bytes, options.stop)) throw write_error(image.path, std::strerror(errno));
  stop_point(options);
  if (!temp.rename_to(image.path)) throw write_error(image.path, std::strerror(errno));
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
