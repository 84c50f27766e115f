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
#include <ImfOpaqueAttribute.h>
#include <ImfOutputFile.h>
#include <ImfVersion.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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
  int parts = 1;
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

// Walks every header of the file (all parts), refusing attributes that
// claim more bytes than the file has, and keeps what the first one says.
// Leaves the file positioned after the headers.
ExrHeader scan_headers(const Source& src) {
  std::FILE* f = src.file();
  auto short_file = [&] { return src.fail("damaged OpenEXR file: it ends inside its header"); };
  unsigned char start[8];
  if (std::fread(start, 1, 8, f) != 8) throw short_file();
  const std::uint32_t version = le32(start + 4);
  if ((version & 0xff) != 2) throw src.fail("an OpenEXR file of unknown version " + std::to_string(version & 0xff));
  const bool multipart = (version & 0x1000) != 0;
  ExrHeader h;
  h.tiled = (version & 0x200) != 0;
  h.deep = (version & 0x800) != 0;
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
  for (int part = 0;; ++part) {
    std::string name, type;
    read_name(name);
    if (name.empty()) {
      if (part == 0 && !multipart) throw src.fail("damaged OpenEXR file: its header is empty");
      if (!multipart || part > 0) break;  // the end of a single header, or of the list of parts
    }
    for (; !name.empty(); read_name(name)) {
      read_name(type);
      unsigned char size_bytes[4];
      if (std::fread(size_bytes, 1, 4, f) != 4) throw short_file();
      const long long size = sle32(size_bytes);
      const long long here = std::ftell(f);
      if (size < 0 || static_cast<std::uint64_t>(here) + static_cast<std::uint64_t>(size) > src.size())
        throw src.fail("damaged or crafted OpenEXR file: its attribute '" + shown_name(name) + "' claims " +
                       std::to_string(size) + " bytes, more than the file's " + std::to_string(src.size()));
      if (part != 0) {
        std::fseek(f, static_cast<long>(size), SEEK_CUR);
        continue;
      }
      std::vector<unsigned char> v(static_cast<std::size_t>(size));
      if (std::fread(v.data(), 1, v.size(), f) != v.size()) throw short_file();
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
      } else if (name != "chunkCount" && name != "version" && name != "name" && name != "maxSamplesPerPixel") {
        h.others.push_back(ExrAttribute{name, type, std::move(v)});
      }
    }
    h.parts = part + 1;
    if (!multipart) break;
  }
  return h;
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

// Red, green and blue of a layer ("" for the file's own) by name: R, G, B
// (or r, red, Red, ...), or a grey Y for all three; alpha A (a, alpha) when
// the layer has one. Refuses, naming the file's channels, a file whose
// layer has neither.
Rendered rendered_channels(const Source& src, const ExrHeader& h, const std::string& layer) {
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
  Rendered r;
  r.rgb[0] = find({"R", "r", "red"});
  r.rgb[1] = find({"G", "g", "green"});
  r.rgb[2] = find({"B", "b", "blue"});
  r.alpha = find({"A", "a", "alpha"});
  for (int i = 0; i < 3; ++i) r.names[i] = r.rgb[i] != nullptr ? r.rgb[i]->name : prefix + "RGB"[i];
  r.names[3] = r.alpha != nullptr ? r.alpha->name : prefix + "A";
  if (r.rgb[0] == nullptr || r.rgb[1] == nullptr || r.rgb[2] == nullptr) {
    const ExrHeader::Channel* grey = find({"Y", "y"});
    if (grey == nullptr) {
      std::string names, layers;
      for (const ExrHeader::Channel& c : h.channels) {
        names += (names.empty() ? "" : ", ") + shown_name(c.name);
        // The layers that hold colour (or grey) are the ones to suggest.
        const std::size_t dot = c.name.rfind('.');
        const std::string named = dot == std::string::npos ? "" : c.name.substr(0, dot);
        const std::string role = lowered(c.name.substr(dot == std::string::npos ? 0 : dot + 1));
        if (!named.empty() && named != layer && (role == "r" || role == "red" || role == "y") &&
            layers.find(" " + named + ",") == std::string::npos)
          layers += " " + named + ",";
      }
      std::string hint;
      if (!layers.empty()) {
        layers.pop_back();
        hint = "; choose a layer with --layer NAME (" + shown_name(layers.substr(1)) + ")";
      }
      throw src.fail("has no channels R, G and B (or Y) to render" +
                     (layer.empty() ? std::string() : " in the layer '" + shown_name(layer) + "'") +
                     "; its channels are " + names + hint);
    }
    for (int i = 0; i < 3; ++i) {
      r.rgb[i] = grey;
      r.names[i] = prefix + "RGB"[i];
    }
  }
  return r;
}

bool multipart(const Source& src) {
  unsigned char start[8];
  std::rewind(src.file());
  return std::fread(start, 1, 8, src.file()) == 8 && (le32(start + 4) & 0x1000) != 0;
}

// Whether the file holds all the data of its (first part's) image: every
// entry of the table of chunks that follows the headers points into the
// file, and every chunk's data ends within it. Nothing is decoded.
void check_chunks(const Source& src, long header_end, std::uint64_t chunks, bool tiled, bool multipart) {
  std::FILE* f = src.file();
  auto incomplete = [&](const std::string& what) { return src.fail("incomplete OpenEXR file: " + what); };
  std::vector<unsigned char> table(static_cast<std::size_t>(chunks) * 8);
  if (std::fseek(f, header_end, SEEK_SET) != 0 || std::fread(table.data(), 1, table.size(), f) != table.size())
    throw incomplete("it ends inside its table of chunks");
  // Before the data of a chunk: the part's number (several parts), then
  // the row, or the tile's place and level, then the data's size.
  const std::size_t head = (multipart ? 4 : 0) + (tiled ? 16 : 4);
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint64_t offset =
        static_cast<std::uint64_t>(le32(&table[i * 8])) | static_cast<std::uint64_t>(le32(&table[i * 8 + 4])) << 32;
    unsigned char size_bytes[4];
    if (offset < static_cast<std::uint64_t>(header_end) || offset + head + 4 > src.size() ||
        std::fseek(f, static_cast<long>(offset + head), SEEK_SET) != 0 || std::fread(size_bytes, 1, 4, f) != 4)
      throw incomplete("chunk " + std::to_string(i) + " of " + std::to_string(chunks) + " lies beyond its end");
    const long long size = sle32(size_bytes);
    if (size < 0 || offset + head + 4 + static_cast<std::uint64_t>(size) > src.size())
      throw incomplete("chunk " + std::to_string(i) + " of " + std::to_string(chunks) + " ends beyond the file");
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

Decoded read_exr(const Source& src, const ReadLimits& limits, Want want) {
  const ExrHeader h = scan_headers(src);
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
  // The table of chunks follows the header: 8 bytes for each chunk.
  const std::uint64_t chunks = h.tiled ? product((width + h.tile_w - 1) / h.tile_w, (height + h.tile_h - 1) / h.tile_h)
                                       : static_cast<std::uint64_t>((height + lines_per_chunk(h.compression) - 1) /
                                                                    lines_per_chunk(h.compression));
  const long header_end = std::ftell(src.file());
  if (product(chunks, 8) > src.size() - static_cast<std::uint64_t>(header_end))
    throw src.fail("damaged or crafted OpenEXR file: its header claims " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels, whose table of " + std::to_string(chunks) +
                   " chunks alone is larger than the file");
  check_bytes(src, width, height, product(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixel_bytes),
              max_ratio(h.compression));

  // The rendered channels, by name: red, green, blue and perhaps alpha
  // (or grey) of the layer asked for; the others are kept or named.
  const Rendered pick = rendered_channels(src, h, limits.layer);
  std::vector<const ExrHeader::Channel*> read;
  auto slot = [&](const ExrHeader::Channel* c) {
    auto it = std::find(read.begin(), read.end(), c);
    if (it == read.end()) it = read.insert(read.end(), c);
    return static_cast<int>(it - read.begin());
  };
  Decoded d;
  for (int i = 0; i < 3; ++i) d.map.rgb[i] = slot(pick.rgb[i]);
  d.map.alpha = pick.alpha != nullptr ? slot(pick.alpha) : -1;
  for (int i = 0; i < 4; ++i) d.meta.channel_names[i] = pick.names[i];
  std::vector<const ExrHeader::Channel*> others;
  for (const ExrHeader::Channel& c : h.channels) {
    if (std::find(read.begin(), read.end(), &c) != read.end()) continue;
    // A channel of the name that a rendered one is written under (R beside
    // a grey Y) gives way to it.
    const bool taken = std::find(std::begin(pick.names), std::end(pick.names), c.name) != std::end(pick.names);
    if (limits.keep_other_channels && !taken)
      others.push_back(&c);
    else
      d.meta.left_out.push_back(c.name);
  }
  d.info.width = static_cast<int>(width);
  d.info.height = static_cast<int>(height);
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
  d.meta.exr_other_parts = h.parts - 1;
  // The union of the windows is the layer: it must fit the limits too.
  const Box u = union_box(d.meta.display_window, d.meta.data_window);
  check_claim(src, u.width(), u.height(), limits);
  if (want == Want::header) return d;
  if (want == Want::complete) {
    check_chunks(src, header_end, chunks, h.tiled, multipart(src));
    return d;
  }

  auto kept = std::make_shared<OtherChannels>();
  kept->window = d.meta.data_window;
  for (const ExrHeader::Channel* c : others) kept->channels.push_back({c->name, c->type, {}});
  try {
    std::rewind(src.file());
    FileStream stream(src);
    stream.set_end(static_cast<long>(src.size()));
    Imf::InputFile file(stream);
    const int band = std::max(lines_per_chunk(h.compression), h.tiled ? static_cast<int>(h.tile_h) : 1);
    const std::size_t row_values = static_cast<std::size_t>(width) * read.size();
    for (long long y0 = h.y_min; y0 <= h.y_max; y0 += band) {
      const long long y1 = std::min<long long>(y0 + band - 1, h.y_max);
      const std::size_t rows = static_cast<std::size_t>(y1 - y0 + 1);
      unsigned char* out = d.append_rows(rows);
      // Slices address pixel (x, y) at base + x * xStride + y * yStride; the
      // base is worked out in integers, as it lies before the band.
      const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(out) -
                                    static_cast<std::uintptr_t>(y0 * static_cast<long long>(row_values * 4)) -
                                    static_cast<std::uintptr_t>(h.x_min * static_cast<long long>(read.size() * 4));
      Imf::FrameBuffer frame;
      for (std::size_t c = 0; c < read.size(); ++c) {
        const Imf::PixelType type = read[c]->type == 0 ? Imf::UINT : Imf::FLOAT;
        frame.insert(read[c]->name, Imf::Slice(type, reinterpret_cast<char*>(origin + c * 4), read.size() * 4,
                                               row_values * 4));
      }
      // The channels passed through, each as it is stored, in planes of
      // their own.
      for (std::size_t c = 0; c < others.size(); ++c) {
        std::vector<unsigned char>& plane = kept->channels[c].samples;
        const std::size_t sample = others[c]->type == 1 ? 2 : 4;
        const std::size_t row = static_cast<std::size_t>(width) * sample;
        plane.resize(plane.size() + rows * row);
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(plane.data() + plane.size() - rows * row) -
                                    static_cast<std::uintptr_t>(y0 * static_cast<long long>(row)) -
                                    static_cast<std::uintptr_t>(h.x_min * static_cast<long long>(sample));
        frame.insert(others[c]->name, Imf::Slice(static_cast<Imf::PixelType>(others[c]->type),
                                                 reinterpret_cast<char*>(base), sample, row));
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
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw src.fail(std::string("damaged OpenEXR file: ") + e.what());
  }
  if (!others.empty()) d.meta.other_channels = std::move(kept);
  return d;
}

std::vector<unsigned char> encode_exr(const Pixels& p, const ImageMeta& meta, ExrType type) {
  std::vector<unsigned char> bytes;
  const Box& display = meta.display_window;
  const Box& data = meta.data_window;
  Imf::Header header(Imath::Box2i(Imath::V2i(display.x_min, display.y_min), Imath::V2i(display.x_max, display.y_max)),
                     Imath::Box2i(Imath::V2i(data.x_min, data.y_min), Imath::V2i(data.x_max, data.y_max)));
  // The input's other attributes first: the windows, channels and
  // compression below are this file's own.
  for (const ExrAttribute& a : meta.exr_attributes) {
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
  const bool half = type == ExrType::half || (type == ExrType::keep && meta.half);
  for (const std::string& name : meta.channel_names)
    header.channels().insert(name, Imf::Channel(half ? Imf::HALF : Imf::FLOAT));
  // The channels passed through keep their names and types, and their
  // samples' bits where the input had them: over this file's data window,
  // which holds the input's, they are zero where it grew.
  const std::size_t out_w = static_cast<std::size_t>(data.width()), out_h = static_cast<std::size_t>(data.height());
  std::vector<std::vector<unsigned char>> planes;
  if (meta.other_channels) {
    const OtherChannels& o = *meta.other_channels;
    const Box& in = o.window;
    const Box both{std::max(in.x_min, data.x_min), std::max(in.y_min, data.y_min), std::min(in.x_max, data.x_max),
                   std::min(in.y_max, data.y_max)};
    for (const OtherChannels::Channel& c : o.channels) {
      header.channels().insert(c.name, Imf::Channel(static_cast<Imf::PixelType>(c.type)));
      const std::size_t sample = c.type == 1 ? 2 : 4;
      std::vector<unsigned char> plane(out_w * out_h * sample, 0);
      for (long long y = both.y_min; y <= both.y_max && both.width() > 0; ++y)
        std::memcpy(&plane[(static_cast<std::size_t>(y - data.y_min) * out_w +
                            static_cast<std::size_t>(both.x_min - data.x_min)) * sample],
                    &c.samples[(static_cast<std::size_t>(y - in.y_min) * static_cast<std::size_t>(in.width()) +
                                static_cast<std::size_t>(both.x_min - in.x_min)) * sample],
                    static_cast<std::size_t>(both.width()) * sample);
      planes.push_back(std::move(plane));
    }
  }
  MemoryStream stream(bytes);
  {
    Imf::OutputFile file(stream, header);  // its end writes the table of chunks
    Imf::FrameBuffer frame;
    // Half channels are stored from halves: the library converts only on reading.
    const std::size_t values = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4;
    std::vector<Imath::half> halves(half ? values : 0);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = Imath::half(static_cast<const float*>(p.data)[i]);
    const char* base = half ? reinterpret_cast<const char*>(halves.data()) : static_cast<const char*>(p.data);
    const std::size_t value = half ? sizeof(Imath::half) : sizeof(float);
    const std::size_t pixel = 4 * value;
    // The slices address pixel (x, y) of the data window at base + x * xStride + y * yStride.
    const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(base) -
                                  static_cast<std::uintptr_t>(static_cast<long long>(data.y_min) * p.width * pixel) -
                                  static_cast<std::uintptr_t>(static_cast<long long>(data.x_min) * pixel);
    int c = 0;
    for (const std::string& name : meta.channel_names)
      frame.insert(name, Imf::Slice(half ? Imf::HALF : Imf::FLOAT, reinterpret_cast<char*>(origin + value * c++), pixel,
                                    pixel * static_cast<std::size_t>(p.width)));
    for (std::size_t i = 0; i < planes.size(); ++i) {
      const OtherChannels::Channel& other = meta.other_channels->channels[i];
      const std::size_t sample = other.type == 1 ? 2 : 4;
      const long long row = static_cast<long long>(out_w * sample);
      const std::uintptr_t plane_origin = reinterpret_cast<std::uintptr_t>(planes[i].data()) -
                                          static_cast<std::uintptr_t>(data.y_min * row) -
                                          static_cast<std::uintptr_t>(data.x_min * static_cast<long long>(sample));
      frame.insert(other.name, Imf::Slice(static_cast<Imf::PixelType>(other.type),
                                          reinterpret_cast<char*>(plane_origin), sample, out_w * sample));
    }
    file.setFrameBuffer(frame);
    file.writePixels(p.height);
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
