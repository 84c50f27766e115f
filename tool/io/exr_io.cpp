// OpenEXR through the Imf library. Before Imf sees a file, its headers are
// walked here: every attribute must fit in the file, and the image, its
// tiles and its table of chunks are checked, because Imf allocates what an
// attribute or a window claims as it opens a file.
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOpaqueAttribute.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <ImfVersion.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "tool/io/formats.h"

namespace tool::io {
namespace {

// What the first part's header says, as far as the reader needs it.
struct ExrHeader {
  long long x_min = 0, y_min = 0, x_max = -1, y_max = -1;  // data window
  Box display;
  bool has_display = false;
  std::vector<ExrAttribute> others;  // kept for the output
  bool tiled = false, deep = false, has_window = false;
  std::uint32_t tile_w = 0, tile_h = 0;
  int compression = 0;
  std::string name;           // a part's name; empty: none
  long long chunk_count = -1;  // as a part's header says; -1: not said
  struct Channel {
    std::string name;
    int type = 0;  // 0 uint, 1 half, 2 float
    int x_sampling = 1, y_sampling = 1;
  };
  std::vector<Channel> channels;
};

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
long long sle32(const unsigned char* p) { return static_cast<std::int32_t>(le32(p)); }

// Rows per chunk of a scan-line image of each compression.
int lines_per_chunk(int compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

// The most bytes that a compression can decode from one stored byte.
std::uint64_t max_ratio(int compression) {
  switch (compression) {
    case Imf::NO_COMPRESSION:
      return 1;
    case Imf::RLE_COMPRESSION:
      return 64;
    case Imf::ZIPS_COMPRESSION:
    case Imf::ZIP_COMPRESSION:
      return kDeflateMaxRatio;
    default:
      return 65536;  // a generous bound that still scales with the file
  }
}

// An attribute of the first part's header: the windows, tiles,
// compression, type and channels are read here; the others are kept as
// stored, for the output.
void take_attribute(const Source& src, ExrHeader& h, const std::string& name, const std::string& type,
                    std::vector<unsigned char> v) {
  auto bad = [&] { return src.fail("damaged OpenEXR file: its attribute '" + name + "' is malformed"); };
  if (name == "displayWindow") {
    if (v.size() != 16) throw bad();
    h.display = Box{static_cast<int>(sle32(&v[0])), static_cast<int>(sle32(&v[4])), static_cast<int>(sle32(&v[8])),
                    static_cast<int>(sle32(&v[12]))};
    h.has_display = h.display.width() > 0 && h.display.height() > 0;
  } else if (name == "dataWindow") {
    if (v.size() != 16) throw bad();
    h.x_min = sle32(&v[0]), h.y_min = sle32(&v[4]), h.x_max = sle32(&v[8]), h.y_max = sle32(&v[12]);
    h.has_window = true;
  } else if (name == "tiles") {
    if (v.size() != 9) throw bad();
    h.tile_w = le32(&v[0]), h.tile_h = le32(&v[4]);
  } else if (name == "compression") {
    if (v.size() != 1) throw bad();
    h.compression = v[0];
  } else if (name == "type") {
    const std::string kind(v.begin(), v.end());
    h.tiled = kind.rfind("tiledimage", 0) == 0;
    h.deep = kind.rfind("deep", 0) == 0;
  } else if (name == "channels") {
    // name, type, linear flag and 3 reserved bytes, x and y sampling; a 0 ends the list
    std::size_t i = 0;
    while (i < v.size() && v[i] != 0) {
      ExrHeader::Channel c;
      while (i < v.size() && v[i] != 0) c.name += static_cast<char>(v[i++]);
      if (i + 17 > v.size()) throw bad();
      c.type = static_cast<int>(le32(&v[i + 1]));
      c.x_sampling = static_cast<int>(sle32(&v[i + 9]));
      c.y_sampling = static_cast<int>(sle32(&v[i + 13]));
      i += 17;
      h.channels.push_back(c);
    }
  } else if (name == "name") {
    h.name.assign(v.begin(), v.end());
  } else if (name == "chunkCount") {
    if (v.size() != 4) throw bad();
    h.chunk_count = sle32(&v[0]);
  } else if (name != "version" && name != "maxSamplesPerPixel") {
    h.others.push_back(ExrAttribute{name, type, std::move(v)});
  }
}

// Walks every header of the file (all parts), refusing attributes that
// claim more bytes than the file has, and keeps what each says. Leaves the
// file positioned after the headers.
std::vector<ExrHeader> scan_headers(const Source& src) {
  std::FILE* f = src.file();
  auto short_file = [&] { return src.fail("damaged OpenEXR file: it ends inside its header"); };
  unsigned char start[8];
  if (std::fread(start, 1, 8, f) != 8) throw short_file();
  const std::uint32_t version = le32(start + 4);
  if ((version & 0xff) != 2) throw src.fail("an OpenEXR file of unknown version " + std::to_string(version & 0xff));
  const bool multipart = (version & 0x1000) != 0;
  const std::size_t max_name = (version & 0x400) != 0 ? 255 : 31;
  auto read_name = [&](std::string& name) {
    name.clear();
    for (;;) {
      const int c = std::fgetc(f);
      if (c == EOF) throw short_file();
      if (c == 0) return;
      if (name.size() == max_name) throw src.fail("damaged OpenEXR file: a name in its header is too long");
      name += static_cast<char>(c);
    }
  };
  std::vector<ExrHeader> parts;
  for (int part = 0;; ++part) {
    std::string name, type;
    read_name(name);
    if (name.empty()) {
      if (part == 0 && !multipart) throw src.fail("damaged OpenEXR file: its header is empty");
      if (!multipart || part > 0) break;  // the end of a single header, or of the list of parts
    }
    ExrHeader h;
    h.tiled = (version & 0x200) != 0;
    h.deep = (version & 0x800) != 0;
    for (; !name.empty(); read_name(name)) {
      read_name(type);
      unsigned char size_bytes[4];
      if (std::fread(size_bytes, 1, 4, f) != 4) throw short_file();
      const long long size = sle32(size_bytes);
      const long long here = std::ftell(f);
      if (size < 0 || static_cast<std::uint64_t>(here) + static_cast<std::uint64_t>(size) > src.size())
        throw src.fail("damaged or crafted OpenEXR file: its attribute '" + shown_name(name) + "' claims " +
                       std::to_string(size) + " bytes, more than the file's " + std::to_string(src.size()));
      std::vector<unsigned char> v(static_cast<std::size_t>(size));
      if (std::fread(v.data(), 1, v.size(), f) != v.size()) throw short_file();
      take_attribute(src, h, name, type, std::move(v));
    }
    parts.push_back(std::move(h));
    if (!multipart) break;
  }
  return parts;
}

// The channels of a file that the effect renders, and the names an
// OpenEXR output gives them.
struct Rendered {
  const ExrHeader::Channel* rgb[3] = {nullptr, nullptr, nullptr};
  const ExrHeader::Channel* alpha = nullptr;  // none: opaque
  std::string names[4];
};

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The role of a channel in its layer: its name after the layer's, lower
// case ("r" for diffuse.R).
std::string role_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return lowered(name.substr(dot == std::string::npos ? 0 : dot + 1));
}
std::string layer_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(0, dot);
}

bool is_role(const std::string& role, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (role == n) return true;
  return false;
}

// Whether a layer's roles make colour: red, green and blue; or a grey Y
// alone (with alpha). A named layer of other roles beside Y (N.X, N.Y,
// N.Z) holds vectors, not grey; the file's own channels may hold others
// beside Y (Z), though not X.
bool holds_colour(const std::vector<std::string>& roles, bool named) {
  auto has = [&](std::initializer_list<const char*> names) {
    return std::any_of(roles.begin(), roles.end(), [&](const std::string& r) { return is_role(r, names); });
  };
  if (has({"r", "red"}) && has({"g", "green"}) && has({"b", "blue"})) return true;
  if (!has({"y"})) return false;
  if (named)
    return std::all_of(roles.begin(), roles.end(), [](const std::string& r) { return is_role(r, {"y", "a", "alpha"}); });
  return !has({"x"});
}

// The roles of each layer's channels ("" for the file's own).
std::map<std::string, std::vector<std::string>> layer_roles(const ExrHeader& h) {
  std::map<std::string, std::vector<std::string>> layers;
  for (const ExrHeader::Channel& c : h.channels) layers[layer_of(c.name)].push_back(role_of(c.name));
  return layers;
}

// Red, green and blue of a layer ("" for the file's own) by name: R, G, B
// (or r, red, Red, ...), or a grey Y for all three, written back as Y;
// alpha A (a, alpha) when the layer has one. Refuses, naming the file's
// channels and the layers that hold colour, a file whose layer holds none
// (holds_colour).
Rendered rendered_channels(const Source& src, const ExrHeader& h, const std::string& layer,
                           const std::string& elsewhere) {
  const std::string prefix = layer.empty() ? "" : layer + ".";
  // The layer's channel of a role: its one-letter name first, then the
  // others that name it.
  auto find = [&](std::initializer_list<const char*> names) -> const ExrHeader::Channel* {
    for (const char* wanted : names)
      for (const ExrHeader::Channel& c : h.channels)
        if (c.name.size() > prefix.size() && c.name.compare(0, prefix.size(), prefix) == 0 &&
            c.name.find('.', prefix.size()) == std::string::npos &&
            (c.name.substr(prefix.size()) == wanted ||
             (std::strlen(wanted) > 1 && lowered(c.name.substr(prefix.size())) == wanted)))
          return &c;
    return nullptr;
  };
  const std::map<std::string, std::vector<std::string>> layers = layer_roles(h);
  const auto mine = layers.find(layer);
  if (mine == layers.end() || !holds_colour(mine->second, !layer.empty())) {
    std::string names, colour;
    for (const ExrHeader::Channel& c : h.channels) names += (names.empty() ? "" : ", ") + shown_name(c.name);
    for (const auto& [name, roles] : layers)
      if (!name.empty() && name != layer && holds_colour(roles, true)) colour += (colour.empty() ? "" : ", ") + name;
    const std::string hint = colour.empty() ? "" : "; choose a layer that holds colour with --layer NAME (" +
                                                       shown_name(colour) + ")";
    throw src.fail("has no channels R, G and B (or Y alone) to render" +
                   (layer.empty() ? std::string() : " in the layer '" + shown_name(layer) + "'") +
                   "; its channels are " + names + hint + elsewhere);
  }
  Rendered r;
  r.rgb[0] = find({"R", "r", "red"});
  r.rgb[1] = find({"G", "g", "green"});
  r.rgb[2] = find({"B", "b", "blue"});
  r.alpha = find({"A", "a", "alpha"});
  for (int i = 0; i < 3; ++i) r.names[i] = r.rgb[i] != nullptr ? r.rgb[i]->name : prefix + "RGB"[i];
  r.names[3] = r.alpha != nullptr ? r.alpha->name : prefix + "A";
  if (r.rgb[0] == nullptr || r.rgb[1] == nullptr || r.rgb[2] == nullptr) {
    // Grey: red, green and blue alike, written back as the one channel.
    const ExrHeader::Channel* grey = find({"Y", "y"});
    for (int i = 0; i < 3; ++i) {
      r.rgb[i] = grey;
      r.names[i] = grey->name;
    }
  }
  return r;
}

bool multipart(const Source& src) {
  unsigned char start[8];
  std::rewind(src.file());
  return std::fread(start, 1, 8, src.file()) == 8 && (le32(start + 4) & 0x1000) != 0;
}

// The bytes of one pixel of every channel, as the file stores them.
std::uint64_t pixel_bytes(const ExrHeader& h) {
  std::uint64_t bytes = 0;
  for (const ExrHeader::Channel& c : h.channels) bytes += c.type == 1 ? 2 : 4;
  return bytes;
}

// Whether the file holds all the data of its (first part's) image: every
// entry of its table of chunks (at `table_at`) points into the file past
// the table, and every chunk there says what it should: the part, the
// place (the first row of a scan-line chunk, in the table's order; a tile
// of the image), and a size of at least one byte and at most its pixels'
// stored bytes (a chunk that compression would not make smaller is stored
// as it is), its data ending within the file. Nothing is decoded.
void check_chunks(const Source& src, const ExrHeader& h, long table_at, std::uint64_t chunks, bool multipart) {
  std::FILE* f = src.file();
  auto damaged = [&](std::uint64_t i, const std::string& what) {
    return src.fail("damaged OpenEXR file: chunk " + std::to_string(i) + " of " + std::to_string(chunks) + " " + what);
  };
  std::vector<unsigned char> table(static_cast<std::size_t>(chunks) * 8);
  if (std::fseek(f, table_at, SEEK_SET) != 0 || std::fread(table.data(), 1, table.size(), f) != table.size())
    throw src.fail("incomplete OpenEXR file: it ends inside its table of chunks");
  const long long width = h.x_max - h.x_min + 1;
  const long long lines = lines_per_chunk(h.compression);
  const std::uint64_t per_pixel = pixel_bytes(h);
  const long long tiles_across = h.tiled ? (width + h.tile_w - 1) / h.tile_w : 0;
  const long long tiles_down = h.tiled ? (h.y_max - h.y_min + h.tile_h) / h.tile_h : 0;
  // Before the data of a chunk: the part's number (several parts), then
  // the row, or the tile's place and level, then the data's size.
  const std::size_t head = (multipart ? 4 : 0) + (h.tiled ? 16 : 4);
  unsigned char at[24];
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint64_t offset =
        static_cast<std::uint64_t>(le32(&table[i * 8])) | static_cast<std::uint64_t>(le32(&table[i * 8 + 4])) << 32;
    if (offset < static_cast<std::uint64_t>(table_at) + table.size() || offset + head + 4 > src.size() ||
        std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(at, 1, head + 4, f) != head + 4)
      throw damaged(i, "lies outside the file's data");
    const unsigned char* p = at;
    if (multipart) {
      if (le32(p) != 0) throw damaged(i, "belongs to another part");
      p += 4;
    }
    std::uint64_t raw = 0;
    if (h.tiled) {
      const long long tx = sle32(p), ty = sle32(p + 4), lx = sle32(p + 8), ly = sle32(p + 12);
      if (lx != 0 || ly != 0 || tx < 0 || ty < 0 || tx >= tiles_across || ty >= tiles_down)
        throw damaged(i, "names no tile of the image");
      raw = product(h.tile_w, h.tile_h, per_pixel);
      p += 16;
    } else {
      const long long y = sle32(p);
      const long long first = h.y_min + static_cast<long long>(i) * lines;
      if (y != first) throw damaged(i, "names row " + std::to_string(y) + ", not " + std::to_string(first));
      raw = product(static_cast<std::uint64_t>(std::min(lines, h.y_max - first + 1)), static_cast<std::uint64_t>(width),
                    per_pixel);
      p += 4;
    }
    const long long size = sle32(p);
    if (size <= 0 || static_cast<std::uint64_t>(size) > raw)
      throw damaged(i, "claims " + std::to_string(size) + " bytes of data, for " + std::to_string(raw) +
                           " bytes of pixels");
    if (offset + head + 4 + static_cast<std::uint64_t>(size) > src.size())
      throw src.fail("incomplete OpenEXR file: chunk " + std::to_string(i) + " of " + std::to_string(chunks) +
                     " ends beyond the file");
  }
}

// ---- Imf streams over our file and over memory. ----

class FileStream : public Imf::IStream {
 public:
  FileStream(const Source& src) : Imf::IStream(src.path().c_str()), f_(src.file()) {}
  bool read(char c[], int n) override {
    if (std::fread(c, 1, static_cast<std::size_t>(n), f_) != static_cast<std::size_t>(n))
      throw std::runtime_error("the file ends early");
    return std::ftell(f_) < end_;
  }
  std::uint64_t tellg() override { return static_cast<std::uint64_t>(std::ftell(f_)); }
  void seekg(std::uint64_t pos) override {
    if (pos > static_cast<std::uint64_t>(end_) || std::fseek(f_, static_cast<long>(pos), SEEK_SET) != 0)
      throw std::runtime_error("a chunk lies beyond the end of the file");
  }
  void set_end(long end) { end_ = end; }

 private:
  std::FILE* f_;
  long end_ = 0;
};

class BytesIn : public Imf::IStream {
 public:
  explicit BytesIn(const std::vector<unsigned char>& bytes) : Imf::IStream("attribute"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    const std::size_t count = static_cast<std::size_t>(n);
    if (pos_ + count > bytes_.size()) throw std::runtime_error("an attribute ends early");
    std::memcpy(c, bytes_.data() + pos_, count);
    pos_ += count;
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }

 private:
  const std::vector<unsigned char>& bytes_;
  std::size_t pos_ = 0;
};

class MemoryStream : public Imf::OStream {
 public:
  explicit MemoryStream(std::vector<unsigned char>& bytes) : Imf::OStream("memory"), bytes_(bytes) {}
  void write(const char c[], int n) override {
    const std::size_t count = static_cast<std::size_t>(n);
    if (pos_ + count > bytes_.size()) bytes_.resize(pos_ + count);
    std::memcpy(bytes_.data() + pos_, c, count);
    pos_ += count;
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }

 private:
  std::vector<unsigned char>& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

namespace {

// The image's size and data, checked before Imf sees the file: the
// channels, the table of chunks that follows the header (8 bytes for each
// chunk) and the bytes its compression can decode from the file. Returns
// the number of chunks.
std::uint64_t check_image(const Source& src, const ExrHeader& h, const ReadLimits& limits, std::uint64_t table_start) {
  if (h.deep) throw src.fail("deep images are not supported");
  if (!h.has_window) throw src.fail("damaged OpenEXR file: it has no data window");
  const long long width = h.x_max - h.x_min + 1, height = h.y_max - h.y_min + 1;
  check_claim(src, width, height, limits);
  if (h.tiled) check_tile(src, h.tile_w, h.tile_h, width, height);
  if (h.channels.empty()) throw src.fail("damaged OpenEXR file: it has no channels");
  std::uint64_t pixel_bytes = 0;
  for (const ExrHeader::Channel& c : h.channels) {
    if (c.type < 0 || c.type > 2) throw src.fail("damaged OpenEXR file: a channel of unknown type");
    if (c.x_sampling != 1 || c.y_sampling != 1)
      throw src.fail("an OpenEXR file that dirblur cannot read: the channel '" + shown_name(c.name) +
                     "' is subsampled");
    pixel_bytes += c.type == 1 ? 2 : 4;
  }
  const std::uint64_t chunks = h.tiled ? product((width + h.tile_w - 1) / h.tile_w, (height + h.tile_h - 1) / h.tile_h)
                                       : static_cast<std::uint64_t>((height + lines_per_chunk(h.compression) - 1) /
                                                                    lines_per_chunk(h.compression));
  if (table_start > src.size() || product(chunks, 8) > src.size() - table_start)
    throw src.fail("damaged or crafted OpenEXR file: its header claims " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels, whose table of " + std::to_string(chunks) +
                   " chunks alone is larger than the file");
  check_bytes(src, width, height, product(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixel_bytes),
              max_ratio(h.compression));
  return chunks;
}

// The channels read, in the order of the rows handed on, and those passed
// through.
struct ChannelChoice {
  std::vector<const ExrHeader::Channel*> read;
  std::vector<const ExrHeader::Channel*> others;
};

// What the reader hands on: the rendered channels, by name (red, green,
// blue and perhaps alpha, or grey, of the layer asked for), the others kept
// or named, the windows and the header's other facts.
Decoded describe(const Source& src, const ExrHeader& h, const ReadLimits& limits, const std::string& elsewhere,
                 ChannelChoice& choice) {
  const Rendered pick = rendered_channels(src, h, limits.layer, elsewhere);
  std::vector<const ExrHeader::Channel*>& read = choice.read;
  auto slot = [&](const ExrHeader::Channel* c) {
    auto it = std::find(read.begin(), read.end(), c);
    if (it == read.end()) it = read.insert(read.end(), c);
    return static_cast<int>(it - read.begin());
  };
  Decoded d;
  for (int i = 0; i < 3; ++i) d.map.rgb[i] = slot(pick.rgb[i]);
  d.map.alpha = pick.alpha != nullptr ? slot(pick.alpha) : -1;
  for (int i = 0; i < 4; ++i) d.meta.channel_names[i] = pick.names[i];
  for (const ExrHeader::Channel& c : h.channels) {
    if (std::find(read.begin(), read.end(), &c) != read.end()) continue;
    // A channel of the name that a rendered one is written under (R beside
    // a grey Y) gives way to it.
    const bool taken = std::find(std::begin(pick.names), std::end(pick.names), c.name) != std::end(pick.names);
    if (limits.keep_other_channels && !taken)
      choice.others.push_back(&c);
    else
      d.meta.left_out.push_back(c.name);
  }
  d.info.width = static_cast<int>(h.x_max - h.x_min + 1);
  d.info.height = static_cast<int>(h.y_max - h.y_min + 1);
  d.info.channels = static_cast<int>(read.size());
  d.info.depth = 32;
  d.info.premultiplied = d.map.alpha >= 0;  // OpenEXR colour is premultiplied
  d.sample = Sample::f32;
  d.meta.has_windows = true;
  d.meta.data_window = Box{static_cast<int>(h.x_min), static_cast<int>(h.y_min), static_cast<int>(h.x_max),
                           static_cast<int>(h.y_max)};
  d.meta.display_window = h.has_display ? h.display : d.meta.data_window;
  d.meta.exr_compression = h.compression;
  d.meta.half = std::all_of(read.begin(), read.end(), [](const ExrHeader::Channel* c) { return c->type == 1; });
  d.meta.exr_attributes = h.others;

  return d;
}

// The address of pixel (x_min, y0) at `at`, for a slice whose rows are
// `row` bytes and pixels `pixel` bytes apart: slices address pixel (x, y)
// at base + x * xStride + y * yStride, and the base is worked out in
// integers, as it lies before the band.
char* slice_base(unsigned char* at, long long x_min, long long y0, std::size_t pixel, std::size_t row) {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(at) -
                                 static_cast<std::uintptr_t>(y0 * static_cast<long long>(row)) -
                                 static_cast<std::uintptr_t>(x_min * static_cast<long long>(pixel)));
}

// The pixels, a band of chunks at a time, into the sink; the channels
// passed through, each as it is stored, into planes of their own.
void read_bands(const Source& src, const ExrHeader& h, int part, const ChannelChoice& choice, const Decoded& d,
                RowSink& sink, OtherChannels& kept) {
  const std::vector<const ExrHeader::Channel*>& read = choice.read;
  std::rewind(src.file());
  FileStream stream(src);
  stream.set_end(static_cast<long>(src.size()));
  Imf::MultiPartInputFile parts(stream);
  Imf::InputPart file(parts, part);
  const int band = std::max(lines_per_chunk(h.compression), h.tiled ? static_cast<int>(h.tile_h) : 1);
  const std::size_t width = static_cast<std::size_t>(d.info.width), row_values = width * read.size();
  for (long long y0 = h.y_min; y0 <= h.y_max; y0 += band) {
    const long long y1 = std::min<long long>(y0 + band - 1, h.y_max);
    const std::size_t rows = static_cast<std::size_t>(y1 - y0 + 1);
    unsigned char* out = sink.band(rows);
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < read.size(); ++c) {
      const Imf::PixelType type = read[c]->type == 0 ? Imf::UINT : Imf::FLOAT;
      frame.insert(read[c]->name, Imf::Slice(type, slice_base(out + c * 4, h.x_min, y0, read.size() * 4, row_values * 4),
                                             read.size() * 4, row_values * 4));
    }
    for (std::size_t c = 0; c < choice.others.size(); ++c) {
      std::vector<unsigned char>& plane = kept.channels[c].samples;
      const std::size_t sample = choice.others[c]->type == 1 ? 2 : 4;
      plane.resize(plane.size() + rows * width * sample);
      frame.insert(choice.others[c]->name,
                   Imf::Slice(static_cast<Imf::PixelType>(choice.others[c]->type),
                              slice_base(plane.data() + plane.size() - rows * width * sample, h.x_min, y0, sample,
                                         width * sample),
                              sample, width * sample));
    }
    file.setFrameBuffer(frame);
    file.readPixels(static_cast<int>(y0), static_cast<int>(y1));
    // 32-bit integer channels become floats as v / (2^32 - 1).
    for (std::size_t c = 0; c < read.size(); ++c) {
      if (read[c]->type != 0) continue;
      for (std::size_t i = c; i < rows * row_values; i += read.size()) {
        std::uint32_t v;
        std::memcpy(&v, out + i * 4, 4);
        const float f = static_cast<float>(static_cast<double>(v) / 4294967295.0);
        std::memcpy(out + i * 4, &f, 4);
      }
    }
    sink.put(static_cast<std::size_t>(y0 - h.y_min), rows);
  }
}

// Every chunk of the image decoded, each channel as it is stored, a band
// of chunks at a time, and thrown away: a zeroed or junk block inside a
// chunk fails its decompression.
void decode_every_chunk(const Source& src, const ExrHeader& h) {
  std::rewind(src.file());
  FileStream stream(src);
  stream.set_end(static_cast<long>(src.size()));
  Imf::InputFile file(stream);
  const int band = std::max(lines_per_chunk(h.compression), h.tiled ? static_cast<int>(h.tile_h) : 1);
  const std::size_t width = static_cast<std::size_t>(h.x_max - h.x_min + 1);
  const std::size_t pixel = static_cast<std::size_t>(pixel_bytes(h));
  std::vector<unsigned char> rows(static_cast<std::size_t>(band) * width * pixel);
  Imf::FrameBuffer frame;
  std::size_t offset = 0;
  for (long long y0 = h.y_min; y0 <= h.y_max; y0 += band) {
    frame = Imf::FrameBuffer();
    offset = 0;
    for (const ExrHeader::Channel& c : h.channels) {
      frame.insert(c.name, Imf::Slice(static_cast<Imf::PixelType>(c.type),
                                      slice_base(rows.data() + offset, h.x_min, y0, pixel, width * pixel), pixel,
                                      width * pixel));
      offset += c.type == 1 ? 2 : 4;
    }
    file.setFrameBuffer(frame);
    file.readPixels(static_cast<int>(y0), static_cast<int>(std::min<long long>(y0 + band - 1, h.y_max)));
  }
}

// What a look at the file's whole data needs of it: its size and windows.
Decoded windows_only(const ExrHeader& h) {
  Decoded d;
  d.info.width = static_cast<int>(h.x_max - h.x_min + 1);
  d.info.height = static_cast<int>(h.y_max - h.y_min + 1);
  d.info.channels = static_cast<int>(h.channels.size());
  d.info.depth = 32;
  d.sample = Sample::f32;
  d.meta.has_windows = true;
  d.meta.data_window = Box{static_cast<int>(h.x_min), static_cast<int>(h.y_min), static_cast<int>(h.x_max),
                           static_cast<int>(h.y_max)};
  d.meta.display_window = h.has_display ? h.display : d.meta.data_window;
  return d;
}

// The index of the part asked for (ReadLimits::part: a number from 0 or a
// name; empty: the first).
int choose_part(const Source& src, const std::vector<ExrHeader>& parts, const std::string& asked) {
  if (asked.empty()) return 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].name == asked || std::to_string(i) == asked) return static_cast<int>(i);
  std::string names;
  for (std::size_t i = 0; i < parts.size(); ++i)
    names += (i ? ", " : "") + std::to_string(i) + (parts[i].name.empty() ? "" : " '" + shown_name(parts[i].name) + "'");
  throw src.fail("has no part '" + shown_name(asked) + "': its parts are " + names);
}

// Where the table of chunks of part `index` starts: after the headers and
// the tables of the parts before it.
std::uint64_t table_start(const Source& src, const std::vector<ExrHeader>& parts, int index, long header_end) {
  std::uint64_t at = static_cast<std::uint64_t>(header_end);
  for (int q = 0; q < index; ++q) {
    if (parts[static_cast<std::size_t>(q)].chunk_count < 0)
      throw src.fail("damaged OpenEXR file: part " + std::to_string(q) + " does not say its number of chunks");
    at += static_cast<std::uint64_t>(parts[static_cast<std::size_t>(q)].chunk_count) * 8;
  }
  return at;
}

// The other parts that hold colour in the layer asked for, as a message
// ends a refusal: "; part 1 ('beauty') holds colour: --part 1".
std::string parts_with_colour(const std::vector<ExrHeader>& parts, int index, const std::string& layer) {
  std::string found, first;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (static_cast<int>(i) == index) continue;
    const auto layers = layer_roles(parts[i]);
    const auto it = layers.find(layer);
    if (it == layers.end() || !holds_colour(it->second, !layer.empty())) continue;
    found += (found.empty() ? "" : ", ") + std::to_string(i) +
             (parts[i].name.empty() ? "" : " ('" + shown_name(parts[i].name) + "')");
    if (first.empty()) first = std::to_string(i);
  }
  if (found.empty()) return "";
  return "; the parts that hold colour: " + found + " (--part " + first + ")";
}

}  // namespace

Decoded read_exr(const Source& src, const ReadLimits& limits, Want want, RowSink* sink) {
  const std::vector<ExrHeader> parts = scan_headers(src);
  const long header_end = std::ftell(src.file());
  const int index = choose_part(src, parts, limits.part);
  const ExrHeader& h = parts[static_cast<std::size_t>(index)];
  const std::uint64_t table = table_start(src, parts, index, header_end);
  const std::uint64_t chunks = check_image(src, h, limits, table);
  if (want == Want::verified) {
    // Whatever its channels, as an output written with --layer has them.
    const Decoded d = windows_only(h);
    const Box u = union_box(d.meta.display_window, d.meta.data_window);
    check_claim(src, u.width(), u.height(), limits);
    check_chunks(src, h, static_cast<long>(table), chunks, multipart(src));
    try {
      decode_every_chunk(src, h);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      throw src.fail(std::string("damaged OpenEXR file: ") + e.what());
    }
    return d;
  }
  ChannelChoice choice;
  Decoded d = describe(src, h, limits, parts_with_colour(parts, index, limits.layer), choice);
  d.meta.parts = static_cast<int>(parts.size());
  d.meta.part = index;
  // The union of the windows is the layer: it must fit the limits too.
  const Box u = union_box(d.meta.display_window, d.meta.data_window);
  check_claim(src, u.width(), u.height(), limits);
  if (want == Want::header) return d;
  auto kept = std::make_shared<OtherChannels>();
  kept->window = d.meta.data_window;
  for (const ExrHeader::Channel* c : choice.others) kept->channels.push_back({c->name, c->type, {}});
  sink->start(d);
  try {
    read_bands(src, h, index, choice, d, *sink, *kept);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw src.fail(std::string("damaged OpenEXR file: ") + e.what());
  }
  if (!choice.others.empty()) d.meta.other_channels = std::move(kept);
  return d;
}

namespace {

// The prefixes ("cryptomatte/ID/") of the cryptomatte attributes whose
// channels (the layer that cryptomatte/ID/name names, as NAME00.R, NAME01.R,
// ...) the input had and the output leaves out, every one of them.
std::vector<std::string> orphaned_cryptomattes(const ImageMeta& meta) {
  std::vector<std::string> written(std::begin(meta.channel_names), std::end(meta.channel_names));
  if (meta.other_channels)
    for (const OtherChannels::Channel& c : meta.other_channels->channels) written.push_back(c.name);
  std::vector<std::string> gone;
  static const std::string kHead = "cryptomatte/", kTail = "/name";
  for (const ExrAttribute& a : meta.exr_attributes) {
    if (a.name.size() <= kHead.size() + kTail.size() || a.name.compare(0, kHead.size(), kHead) != 0 ||
        a.name.compare(a.name.size() - kTail.size(), kTail.size(), kTail) != 0)
      continue;
    const std::string layer(a.value.begin(), a.value.end());
    auto of_layer = [&](const std::string& c) {
      return c.size() > layer.size() + 2 && c.compare(0, layer.size(), layer) == 0 &&
             std::isdigit(static_cast<unsigned char>(c[layer.size()])) != 0 &&
             std::isdigit(static_cast<unsigned char>(c[layer.size() + 1])) != 0;
    };
    if (std::any_of(meta.left_out.begin(), meta.left_out.end(), of_layer) &&
        std::none_of(written.begin(), written.end(), of_layer))
      gone.push_back(a.name.substr(0, a.name.size() - kTail.size() + 1));
  }
  return gone;
}

// The header of an OpenEXR output: the windows, the input's other
// attributes, its compression, and the channels, rendered and passed
// through.
Imf::Header output_header(const ImageMeta& meta, bool half) {
  const Box& display = meta.display_window;
  const Box& data = meta.data_window;
  Imf::Header header(Imath::Box2i(Imath::V2i(display.x_min, display.y_min), Imath::V2i(display.x_max, display.y_max)),
                     Imath::Box2i(Imath::V2i(data.x_min, data.y_min), Imath::V2i(data.x_max, data.y_max)));
  // The input's other attributes first: the windows, channels and
  // compression below are this file's own. Those that describe channels
  // no longer written go with them.
  const std::vector<std::string> gone = orphaned_cryptomattes(meta);
  for (const ExrAttribute& a : meta.exr_attributes) {
    if (std::any_of(gone.begin(), gone.end(), [&](const std::string& p) { return a.name.compare(0, p.size(), p) == 0; }))
      continue;
    std::unique_ptr<Imf::Attribute> attribute(Imf::Attribute::knownType(a.type.c_str())
                                                  ? Imf::Attribute::newAttribute(a.type.c_str())
                                                  : new Imf::OpaqueAttribute(a.type.c_str()));
    BytesIn in(a.value);
    attribute->readValueFrom(in, static_cast<int>(a.value.size()), Imf::EXR_VERSION);
    header.insert(a.name, *attribute);
  }
  // This file is written in scan lines, which have no random order: the
  // order of a tiled input that had one becomes top to bottom.
  if (header.lineOrder() == Imf::RANDOM_Y) header.lineOrder() = Imf::INCREASING_Y;
  header.compression() = meta.exr_compression >= 0 && meta.exr_compression < Imf::NUM_COMPRESSION_METHODS
                             ? static_cast<Imf::Compression>(meta.exr_compression)
                             : Imf::ZIP_COMPRESSION;
  for (const std::string& name : meta.channel_names)
    header.channels().insert(name, Imf::Channel(half ? Imf::HALF : Imf::FLOAT));
  if (meta.other_channels)
    for (const OtherChannels::Channel& c : meta.other_channels->channels)
      header.channels().insert(c.name, Imf::Channel(static_cast<Imf::PixelType>(c.type)));
  return header;
}

// Rows y0 .. y0 + rows - 1 of the data window of a channel passed through,
// into `plane`: its samples' bits where the input had them; zero where the
// data window grew beyond the input's.
void other_rows(const OtherChannels::Channel& c, const Box& in, const Box& data, int y0, int rows,
                std::vector<unsigned char>& plane) {
  const std::size_t sample = c.type == 1 ? 2 : 4;
  const std::size_t out_w = static_cast<std::size_t>(data.width());
  plane.assign(out_w * static_cast<std::size_t>(rows) * sample, 0);
  const Box both{std::max(in.x_min, data.x_min), std::max(in.y_min, y0), std::min(in.x_max, data.x_max),
                 std::min(in.y_max, y0 + rows - 1)};
  for (long long y = both.y_min; y <= both.y_max && both.width() > 0; ++y)
    std::memcpy(&plane[(static_cast<std::size_t>(y - y0) * out_w + static_cast<std::size_t>(both.x_min - data.x_min)) *
                       sample],
                &c.samples[(static_cast<std::size_t>(y - in.y_min) * static_cast<std::size_t>(in.width()) +
                            static_cast<std::size_t>(both.x_min - in.x_min)) *
                           sample],
                static_cast<std::size_t>(both.width()) * sample);
}

// The rows of the output, a band of chunks at a time, enough of them for
// OpenEXR's threads to compress side by side: the rendered channels from
// the world's rows (as halves where the file holds halves: the library
// converts only on reading), the channels passed through from the input's.
void write_bands(const PixelRows& p, const ImageMeta& meta, bool half, Imf::OutputFile& file) {
  const Box& data = meta.data_window;
  const int compression = file.header().compression();
  const int band = std::min(p.height, lines_per_chunk(compression) * std::max(8, 4 * Imf::globalThreadCount()));
  const std::size_t width = static_cast<std::size_t>(p.width);
  const std::size_t value = half ? sizeof(Imath::half) : sizeof(float), pixel = 4 * value;
  std::vector<unsigned char> rendered(p.row_bytes() * static_cast<std::size_t>(band));
  std::vector<unsigned char> halves(half ? width * pixel * static_cast<std::size_t>(band) : 0);
  const std::size_t others = meta.other_channels ? meta.other_channels->channels.size() : 0;
  std::vector<std::vector<unsigned char>> planes(others);
  for (int y = 0; y < p.height; y += band) {
    const int rows = std::min(band, p.height - y);
    const int y0 = data.y_min + y;
    p.fill(y, rows, rendered.data());
    unsigned char* base = rendered.data();
    if (half) {
      const float* f = reinterpret_cast<const float*>(rendered.data());
      Imath::half* h = reinterpret_cast<Imath::half*>(halves.data());
      for (std::size_t i = 0; i < width * 4 * static_cast<std::size_t>(rows); ++i) h[i] = Imath::half(f[i]);
      base = halves.data();
    }
    Imf::FrameBuffer frame;
    int c = 0;
    for (const std::string& name : meta.channel_names)
      frame.insert(name, Imf::Slice(half ? Imf::HALF : Imf::FLOAT,
                                    slice_base(base + value * static_cast<std::size_t>(c++), data.x_min, y0, pixel,
                                               pixel * width),
                                    pixel, pixel * width));
    for (std::size_t i = 0; i < others; ++i) {
      const OtherChannels::Channel& other = meta.other_channels->channels[i];
      const std::size_t sample = other.type == 1 ? 2 : 4;
      other_rows(other, meta.other_channels->window, data, y0, rows, planes[i]);
      frame.insert(other.name, Imf::Slice(static_cast<Imf::PixelType>(other.type),
                                          slice_base(planes[i].data(), data.x_min, y0, sample, width * sample), sample,
                                          width * sample));
    }
    file.setFrameBuffer(frame);
    file.writePixels(rows);
  }
}

}  // namespace

std::vector<unsigned char> encode_exr(const PixelRows& p, const ImageMeta& meta, ExrType type) {
  const bool half = type == ExrType::half || (type == ExrType::keep && meta.half);
  std::vector<unsigned char> bytes;
  MemoryStream stream(bytes);
  {
    Imf::OutputFile file(stream, output_header(meta, half));  // its end writes the table of chunks
    write_bands(p, meta, half, file);
  }
  return bytes;
}

}  // namespace tool::io

namespace tool {

std::vector<std::string> keep_passed_channels_exact(ImageMeta& meta) {
  std::vector<std::string> lossy;
  if (!meta.other_channels ||
      (meta.exr_compression != Imf::DWAA_COMPRESSION && meta.exr_compression != Imf::DWAB_COMPRESSION))
    return lossy;
  for (const OtherChannels::Channel& c : meta.other_channels->channels) {
    const std::string role = io::lowered(c.name.substr(c.name.rfind('.') == std::string::npos ? 0 : c.name.rfind('.') + 1));
    const bool colour = role == "r" || role == "g" || role == "b" || role == "y" || role == "by" || role == "ry" ||
                        role == "red" || role == "grn" || role == "green" || role == "blu" || role == "blue";
    if (colour && c.type != Imf::UINT) lossy.push_back(c.name);
  }
  if (!lossy.empty()) meta.exr_compression = Imf::ZIP_COMPRESSION;
  return lossy;
}

}  // namespace tool
