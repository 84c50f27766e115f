// dirblur on shot material as compositing packages write it: OpenEXR files
// with named channels, layers, Z and AOVs, data windows and colour at zero
// alpha, and the outputs that --skip-existing must or must not trust. The
// files are written here with OpenEXR's own library (and read back with
// it), so that every channel's name, type and bits can be chosen and seen.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <Imath/half.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <tiffio.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/tool/dirblur_folder.h"
#include "tests/tool/run_tool.h"

namespace fs = std::filesystem;

namespace {

using tool_test::file_text;
using tool_test::write_text;

// A window: both corners included.
struct Window {
  int x0, y0, x1, y1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

// One channel of a file: its name, its type and its value at each pixel.
struct Channel {
  std::string name;
  Imf::PixelType type;
  std::function<float(int x, int y)> value;
};

// A channel as a file holds it: its type and its samples' bits over the
// data window, row after row (halves and floats as they are stored).
struct Stored {
  Imf::PixelType type = Imf::FLOAT;
  std::vector<std::uint32_t> bits;
};

// `texts`: string attributes of the header.
void write_exr(const std::string& path, Window display, Window data, const std::vector<Channel>& channels,
               Imf::Compression compression = Imf::ZIP_COMPRESSION,
               const std::map<std::string, std::string>& texts = {}) {
  Imf::Header header(Imath::Box2i({display.x0, display.y0}, {display.x1, display.y1}),
                     Imath::Box2i({data.x0, data.y0}, {data.x1, data.y1}));
  header.compression() = compression;
  for (const auto& [name, text] : texts) header.insert(name, Imf::StringAttribute(text));
  const std::size_t count = static_cast<std::size_t>(data.width()) * data.height();
  std::vector<std::vector<std::uint32_t>> planes;
  for (const Channel& c : channels) {
    header.channels().insert(c.name, Imf::Channel(c.type));
    std::vector<std::uint32_t> plane(count);
    for (int y = data.y0; y <= data.y1; ++y)
      for (int x = data.x0; x <= data.x1; ++x) {
        const float f = c.value(x, y);
        std::uint32_t& out = plane[static_cast<std::size_t>(y - data.y0) * data.width() + (x - data.x0)];
        if (c.type == Imf::HALF)
          out = Imath::half(f).bits();
        else if (c.type == Imf::FLOAT)
          std::memcpy(&out, &f, 4);
        else
          out = static_cast<std::uint32_t>(f);
      }
    planes.push_back(std::move(plane));
  }
  Imf::OutputFile file(path.c_str(), header);
  Imf::FrameBuffer frame;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Each sample in a 4-byte cell, a half in its first two bytes (this
    // machine is little-endian, as OpenEXR files are).
    char* origin = reinterpret_cast<char*>(planes[i].data()) -
                   (static_cast<std::ptrdiff_t>(data.y0) * data.width() + data.x0) * 4;
    frame.insert(channels[i].name, Imf::Slice(channels[i].type, origin, 4, static_cast<std::size_t>(data.width()) * 4));
  }
  file.setFrameBuffer(frame);
  file.writePixels(data.height());
}

// What a file holds: its windows and every channel's stored bits.
struct ExrFile {
  Window display{0, 0, -1, -1}, data{0, 0, -1, -1};
  std::map<std::string, Stored> channels;
  // The bits of a channel at (x, y) of the file's coordinates.
  std::uint32_t at(const std::string& name, int x, int y) const {
    return channels.at(name).bits[static_cast<std::size_t>(y - data.y0) * data.width() + (x - data.x0)];
  }
  float value(const std::string& name, int x, int y) const {
    const std::uint32_t b = at(name, x, y);
    if (channels.at(name).type == Imf::HALF) {
      Imath::half h;
      h.setBits(static_cast<std::uint16_t>(b));
      return h;
    }
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
};

ExrFile read_exr(const std::string& path) {
  ExrFile r;
  Imf::InputFile file(path.c_str());
  const Imath::Box2i dw = file.header().dataWindow(), disp = file.header().displayWindow();
  r.data = {dw.min.x, dw.min.y, dw.max.x, dw.max.y};
  r.display = {disp.min.x, disp.min.y, disp.max.x, disp.max.y};
  const std::size_t count = static_cast<std::size_t>(r.data.width()) * r.data.height();
  Imf::FrameBuffer frame;
  for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c) {
    Stored& s = r.channels[c.name()];
    s.type = c.channel().type;
    s.bits.assign(count, 0);
    char* origin = reinterpret_cast<char*>(s.bits.data()) -
                   (static_cast<std::ptrdiff_t>(r.data.y0) * r.data.width() + r.data.x0) * 4;
    frame.insert(c.name(), Imf::Slice(s.type, origin, 4, static_cast<std::size_t>(r.data.width()) * 4));
  }
  file.setFrameBuffer(frame);
  file.readPixels(r.data.y0, r.data.y1);
  return r;
}

std::vector<std::string> names_of(const ExrFile& f) {
  std::vector<std::string> names;
  for (const auto& [name, unused] : f.channels) names.push_back(name);
  return names;
}

Channel constant(const std::string& name, float v, Imf::PixelType type = Imf::HALF) {
  return {name, type, [v](int, int) { return v; }};
}

// An opaque square of colour in the middle of a transparent 16 x 12 frame,
// its colour premultiplied: a small CG element.
float inside(int x, int y) { return x >= 5 && x < 11 && y >= 3 && y < 9 ? 1.0f : 0.0f; }
std::vector<Channel> element(const std::string& prefix, Imf::PixelType type = Imf::HALF) {
  return {{prefix + "R", type, [](int x, int y) { return 0.75f * inside(x, y); }},
          {prefix + "G", type, [](int x, int y) { return 0.5f * inside(x, y) + 0.01f * static_cast<float>(x); }},
          {prefix + "B", type, [](int x, int y) { return 0.25f * inside(x, y) + 0.02f * static_cast<float>(y); }},
          {prefix + "A", type, inside}};
}

const Window kFrame{0, 0, 15, 11};

// dirblur runs in the test's folder: names are relative.
class ShotMaterial : public tool_test::DirblurFolder {
 protected:
  ShotMaterial() : DirblurFolder(true) {}
};

// ---- Colour at zero alpha. ----

TEST_F(ShotMaterial, ColourAtZeroAlphaComesBackExactlyWithEveryLengthAtZero) {
  // A glow: colour where alpha is 0, beside ordinary premultiplied pixels.
  auto glow = [](int x, int y) { return x < 8 ? 0.0f : 0.5f + 0.0625f * static_cast<float>(y % 4); };
  for (Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
    SCOPED_TRACE(type == Imf::HALF ? "half" : "float");
    write_exr(path("glow.exr"), kFrame, kFrame,
              {{"R", type, [](int x, int y) { return 0.5f + 0.001f * static_cast<float>(x + y); }},
               {"G", type, [](int x, int) { return 0.25f * static_cast<float>(x % 3); }},
               {"B", type, [](int, int y) { return 0.125f + static_cast<float>(y); }},  // above 1: light
               {"A", type, glow}});
    const auto r = render({"glow.exr", "-o", "out.exr"});
    ASSERT_EQ(r.code, 0) << r.err;
    const ExrFile in = read_exr(path("glow.exr")), out = read_exr(path("out.exr"));
    EXPECT_EQ(names_of(out), names_of(in));
    for (const auto& [name, stored] : in.channels) EXPECT_EQ(out.channels.at(name).bits, stored.bits) << name;
  }
}

// ---- --skip-existing trusts only a complete output of the frame's size. ----

TEST_F(ShotMaterial, SkipExistingRendersAgainEveryOutputThatIsNotACompleteFrame) {
  for (int f = 1; f <= 6; ++f) write_exr(path("s.000" + std::to_string(f) + ".exr"), kFrame, kFrame, element(""));
  for (const char* type : {"exr", "png", "tif"}) {
    SCOPED_TRACE(type);
    const std::string out = std::string("o/s.####.") + type;
    auto output = [&](int f) { return path("o/s.000" + std::to_string(f) + "." + type); };
    auto r = render({"s.####.exr", "-o", out, "--front-strength", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string whole = file_text(output(1));
    // 1: empty; 2: cut short; 3: junk; 4: a whole image of another size;
    // 5: another type under the name; 6: as written.
    write_text(output(1), "");
    write_text(output(2), whole.substr(0, whole.size() - 40));
    write_text(output(3), std::string(whole.size(), 'x'));
    fs::remove(output(4));
    ASSERT_EQ(render({"s.0001.exr", "-o", output(4), "--downsample", "2"}).code, 0);
    const std::string other = std::string("other.") + (std::string(type) == "png" ? "tif" : "png");
    ASSERT_EQ(render({"s.0001.exr", "-o", other, "--front-strength", "3"}).code, 0);
    fs::copy_file(path(other), output(5), fs::copy_options::overwrite_existing);
    const auto dry = render({"s.####.exr", "-o", out, "--front-strength", "3", "--dry-run", "--skip-existing"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    std::string frames;
    for (std::size_t at = 0; at < dry.out.size(); at = dry.out.find('\n', at) + 1) frames += dry.out[at];
    EXPECT_EQ(frames, "12345") << dry.out;
    r = render({"s.####.exr", "-o", out, "--front-strength", "3", "--skip-existing", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"done\": 5, \"skipped\": 1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("frame 2: o/s.0002." + std::string(type) + ": "), std::string::npos) << r.err;
    for (int f = 1; f <= 6; ++f) EXPECT_EQ(file_text(output(f)), whole) << f;
  }
  // Each frame is decided just before it renders: an output that another
  // run finishes meanwhile is not rendered again. Here frame 2's output is
  // a link to frame 1's, which is there only once frame 1 is written.
  fs::create_directory(path("p"));
  fs::create_symlink("s.0001.png", path("p/s.0002.png"));
  const auto r = render({"s.####.exr", "-o", "p/s.####.png", "--frames", "1-3", "--skip-existing", "--threads", "1",
                         "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"done\": 2, \"skipped\": 1"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_symlink(path("p/s.0002.png")));
}

// Outputs damaged inside: a block of zeros where the file's own data was,
// which leaves its size and its structure's ends as they were. Each is
// rendered again by --skip-existing, as a reader of the whole file would
// refuse it.
TEST_F(ShotMaterial, SkipExistingRendersAgainAnOutputZeroedInside) {
  // Noise, so that each format's compression leaves the file large.
  auto noise = [](int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    return static_cast<float>(h >> 8 & 0xffff) / 65535.0f;
  };
  const Window frame{0, 0, 255, 255};
  write_exr(path("n.exr"), frame, frame,
            {{"R", Imf::HALF, noise}, {"G", Imf::HALF, [&](int x, int y) { return noise(y, x); }},
             {"B", Imf::HALF, [&](int x, int y) { return noise(x + 7, y); }}, constant("A", 1.0f)});
  struct Damage {
    const char* name;
    std::size_t (*from)(std::size_t size);  // the first byte zeroed
    std::size_t count;
  };
  const Damage damages[] = {
      {"4 KB zeroed in the middle", [](std::size_t size) { return size / 2; }, 4096},
      {"its last 64 KB zeroed", [](std::size_t size) { return size - 65536; }, 65536},
  };
  // A TIFF keeps no checksum: a zeroed block inside its (here
  // incompressible, so stored) data cannot be told from pixels.
  for (const char* type : {"exr", "png", "tif"}) {
    const std::string out = std::string("z.") + type;
    ASSERT_EQ(render({"n.exr", "-o", out}).code, 0);
    const std::string whole = file_text(path(out));
    ASSERT_GT(whole.size(), 100000u) << type;
    for (const Damage& d : damages) {
      if (std::string(type) == "tif" && &d == &damages[0]) continue;
      SCOPED_TRACE(std::string(type) + ": " + d.name);
      std::string damaged = whole;
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(d.from(whole.size())), d.count, '\0');
      write_text(path(out), damaged);
      const auto r = render({"n.exr", "-o", out, "--skip-existing", "--json"});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find("\"done\": 1, \"skipped\": 0"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
      EXPECT_EQ(file_text(path(out)), whole);
    }
    // As written, it is taken as written.
    const auto r = render({"n.exr", "-o", out, "--skip-existing", "--json"});
    EXPECT_NE(r.out.find("\"done\": 0, \"skipped\": 1"), std::string::npos) << type << r.out;
  }
}

// ---- Channels by name, layers, and the channels passed through. ----

// A multi-layer file as a renderer writes it: beauty RGBA, a diffuse AOV
// (half, without alpha), depth (float) and object ids (32-bit integers).
std::vector<Channel> multi_layer() {
  std::vector<Channel> c = element("");
  c.push_back({"diffuse.R", Imf::HALF, [](int x, int) { return 0.1f + 0.03f * static_cast<float>(x); }});
  c.push_back({"diffuse.G", Imf::HALF, [](int, int y) { return 0.2f + 0.05f * static_cast<float>(y); }});
  c.push_back({"diffuse.B", Imf::HALF, [](int x, int y) { return 0.3f * static_cast<float>((x + y) % 2); }});
  c.push_back({"Z", Imf::FLOAT, [](int x, int y) { return 100.0f + 0.125f * static_cast<float>(x * y); }});
  c.push_back({"id", Imf::UINT, [](int x, int y) { return static_cast<float>(7 * x + 1000 * y); }});
  return c;
}

TEST_F(ShotMaterial, ChannelsAreReadByNameAndTheOthersPassThroughUnchanged) {
  write_exr(path("aov.exr"), kFrame, kFrame,
            {{"Z", Imf::FLOAT, [](int x, int) { return static_cast<float>(x); }},
             {"diffuse.R", Imf::HALF, [](int, int) { return 0.75f; }},
             {"diffuse.G", Imf::HALF, [](int, int) { return 0.5f; }},
             {"diffuse.B", Imf::HALF, [](int, int) { return 0.25f; }}});
  write_exr(path("multi.exr"), kFrame, kFrame, multi_layer());
  write_exr(path("grey.exr"), kFrame, kFrame,
            {{"Y", Imf::HALF, [](int x, int) { return 0.0625f * static_cast<float>(x); }}, constant("A", 1.0f)});
  std::vector<Channel> vectors = element("");
  for (const char* layer : {"N.", "P."})
    for (const char* axis : {"X", "Y", "Z"})
      vectors.push_back({std::string(layer) + axis, Imf::FLOAT, [](int x, int y) { return 0.5f * static_cast<float>(x - y); }});
  for (Channel& c : element("diffuse."))
    if (c.name != "diffuse.A") vectors.push_back(c);
  vectors.push_back({"mask.Y", Imf::HALF, [](int x, int) { return 0.03125f * static_cast<float>(x); }});
  vectors.push_back({"mask.A", Imf::HALF, inside});
  write_exr(path("vectors.exr"), kFrame, kFrame, vectors);
  struct Case {
    const char* input;
    std::vector<std::string> args;
    int code;
    const char* message;                    // part of stderr
    std::vector<std::string> rendered;      // R, G, B, A of the output, read from...
    std::vector<std::string> from;          // ... these channels of the input ("1": 1.0)
    std::vector<std::string> passed;        // channels that must come back bit for bit
  };
  const std::vector<Case> cases = {
      // No R, G, B: refused, naming what the file has and the layer to choose.
      {"aov.exr", {}, 3, "aov.exr: has no channels R, G and B (or Y alone) to render; its channels are Z, diffuse.B, "
                         "diffuse.G, diffuse.R; choose a layer that holds colour with --layer NAME (diffuse)", {}, {}, {}},
      {"aov.exr", {"--layer", "spec"}, 3, "has no channels R, G and B (or Y alone) to render in the layer 'spec'", {}, {},
       {}},
      // Vectors are not grey: only the layers that hold colour are offered.
      {"vectors.exr", {"--layer", "N"}, 3, "in the layer 'N'; its channels are A, B, G, N.X, N.Y, N.Z, P.X, P.Y, P.Z, "
                                           "R, diffuse.B, diffuse.G, diffuse.R, mask.A, mask.Y; choose a layer that "
                                           "holds colour with --layer NAME (diffuse, mask)", {}, {}, {}},
      {"vectors.exr", {"--layer", "P"}, 3, "in the layer 'P'", {}, {}, {}},
      // Grey comes back as grey, under its names.
      {"vectors.exr", {"--layer", "mask"}, 0, "", {"mask.Y", "mask.Y", "mask.Y", "mask.A"},
       {"mask.Y", "mask.Y", "mask.Y", "mask.A"}, {"R", "G", "B", "A", "N.X", "N.Y", "N.Z", "P.X", "P.Y", "P.Z",
                                                  "diffuse.R", "diffuse.G", "diffuse.B"}},
      // The layer asked for (without alpha: opaque), Z beside it.
      {"aov.exr", {"--layer", "diffuse"}, 0, "",
       {"diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"}, {"diffuse.R", "diffuse.G", "diffuse.B", "1"}, {"Z"}},
      {"multi.exr", {}, 0, "", {"R", "G", "B", "A"}, {"R", "G", "B", "A"}, {"diffuse.R", "diffuse.G", "diffuse.B", "Z", "id"}},
      {"multi.exr", {"--layer", "diffuse"}, 0, "",
       {"diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"}, {"diffuse.R", "diffuse.G", "diffuse.B", "1"},
       {"R", "G", "B", "A", "Z", "id"}},
      {"multi.exr", {"--no-extra-channels"}, 0, "", {"R", "G", "B", "A"}, {"R", "G", "B", "A"}, {}},
      {"grey.exr", {}, 0, "", {"Y", "Y", "Y", "A"}, {"Y", "Y", "Y", "A"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.input) + (k.args.empty() ? "" : " " + k.args[0]));
    std::vector<std::string> args = {k.input, "-o", "out.exr"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    fs::remove(path("out.exr"));
    const auto r = render(args);
    ASSERT_EQ(r.code, k.code) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    if (k.code != 0) {
      EXPECT_FALSE(fs::exists(path("out.exr")));
      continue;
    }
    EXPECT_EQ(r.err, "");
    const ExrFile in = read_exr(path(k.input)), out = read_exr(path("out.exr"));
    std::vector<std::string> expected_names = k.rendered;
    expected_names.insert(expected_names.end(), k.passed.begin(), k.passed.end());
    std::sort(expected_names.begin(), expected_names.end());
    expected_names.erase(std::unique(expected_names.begin(), expected_names.end()), expected_names.end());
    EXPECT_EQ(names_of(out), expected_names);
    for (const std::string& name : k.passed) EXPECT_EQ(out.channels.at(name).bits, in.channels.at(name).bits) << name;
    for (std::size_t c = 0; c < 4; ++c)
      for (int y = 0; y <= kFrame.y1; ++y)
        for (int x = 0; x <= kFrame.x1; ++x) {
          // Every length is 0: the effect hands its input back, and the
          // colour of covered pixels comes back as stored.
          const float want = k.from[c] == "1" ? 1.0f : in.value(k.from[c], x, y);
          const float alpha = k.from[3] == "1" ? 1.0f : in.value(k.from[3], x, y);
          if (alpha == 0.0f && c < 3) continue;
          ASSERT_EQ(out.value(k.rendered[c], x, y), want) << k.rendered[c] << " at " << x << "," << y;
        }
  }
  // Another format has no layers.
  write_text(path("in.png"), "");
  ASSERT_EQ(render({"multi.exr", "-o", "in.png", "--no-extra-channels"}).code, 0);
  const auto png = render({"in.png", "-o", "out.png", "--layer", "diffuse"});
  EXPECT_EQ(png.code, 3);
  EXPECT_NE(png.err.find("in.png: has no layer 'diffuse'"), std::string::npos) << png.err;
}

TEST_F(ShotMaterial, OtherChannelsKeepTheirPlaceWhenTheDataWindowGrowsAndAreNamedWhereTheyCannotBeWritten) {
  const Window cropped{3, 2, 12, 9};
  std::vector<Channel> channels = multi_layer();
  write_exr(path("c.0001.exr"), kFrame, cropped, channels, Imf::PIZ_COMPRESSION);
  write_exr(path("c.0002.exr"), kFrame, cropped, channels, Imf::PIZ_COMPRESSION);
  // The smear reaches right, beyond the data window.
  const auto r = render({"c.0001.exr", "-o", "out.exr", "--angle", "90", "--front-strength", "4"});
  ASSERT_EQ(r.code, 0) << r.err;
  const ExrFile in = read_exr(path("c.0001.exr")), out = read_exr(path("out.exr"));
  ASSERT_GT(out.data.x1, cropped.x1);
  for (const char* name : {"diffuse.R", "diffuse.G", "diffuse.B", "Z", "id"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(out.channels.at(name).type, in.channels.at(name).type);
    for (int y = out.data.y0; y <= out.data.y1; ++y)
      for (int x = out.data.x0; x <= out.data.x1; ++x) {
        const bool inside_input = x >= cropped.x0 && x <= cropped.x1 && y >= cropped.y0 && y <= cropped.y1;
        ASSERT_EQ(out.at(name, x, y), inside_input ? in.at(name, x, y) : 0u) << x << "," << y;
      }
  }
  // A PNG or TIFF output cannot hold them: one warning names them, once
  // for a shot; --no-extra-channels leaves them out silently.
  const std::string warning = "the channels Z, diffuse.B, diffuse.G, diffuse.R, id are left out: a PNG output "
                              "cannot hold them";
  auto shot = render({"c.####.exr", "-o", "png/c.####.png", "--quiet"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_NE(shot.err.find("c.0001.exr: " + warning), std::string::npos) << shot.err;
  EXPECT_EQ(std::count(shot.err.begin(), shot.err.end(), '\n'), 1) << shot.err;
  shot = render({"c.####.exr", "-o", "tif/c.####.tif", "--quiet", "--no-extra-channels"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_EQ(shot.err, "");
  shot = render({"c.####.exr", "-o", "half/c.####.exr", "--quiet", "--downsample", "2"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_NE(shot.err.find("are left out: at --downsample 2"), std::string::npos) << shot.err;

  // DWAA's lossy transform would change colour-named channels passed
  // through on a second pass: the output is written with ZIP instead.
  write_exr(path("dwaa.exr"), kFrame, kFrame, channels, Imf::DWAA_COMPRESSION);
  shot = render({"dwaa.exr", "-o", "dwaa-out.exr"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_NE(shot.err.find("dwaa.exr: written with ZIP compression, not DWA"), std::string::npos) << shot.err;
  EXPECT_EQ(Imf::InputFile(path("dwaa-out.exr").c_str()).header().compression(), Imf::ZIP_COMPRESSION);
  const ExrFile dwaa = read_exr(path("dwaa.exr")), dwaa_out = read_exr(path("dwaa-out.exr"));
  for (const char* name : {"diffuse.R", "diffuse.G", "diffuse.B", "Z", "id"})
    EXPECT_EQ(dwaa_out.channels.at(name).bits, dwaa.channels.at(name).bits) << name;

  // Parts after the first are not read: said, not lost silently.
  {
    std::vector<Imf::Header> headers(2, Imf::Header(kFrame.width(), kFrame.height()));
    std::vector<std::vector<float>> planes(2, std::vector<float>(static_cast<std::size_t>(kFrame.width()) * kFrame.height(), 0.5f));
    for (int i = 0; i < 2; ++i) {
      headers[i].setName(i == 0 ? "beauty" : "depth");
      headers[i].setType(Imf::SCANLINEIMAGE);
      for (const char* name : {"R", "G", "B", "A"}) headers[i].channels().insert(name, Imf::Channel(Imf::FLOAT));
    }
    Imf::MultiPartOutputFile file(path("parts.exr").c_str(), headers.data(), 2);
    for (int i = 0; i < 2; ++i) {
      Imf::OutputPart part(file, i);
      Imf::FrameBuffer frame;
      for (const char* name : {"R", "G", "B", "A"})
        frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[static_cast<std::size_t>(i)].data()), 4,
                                      static_cast<std::size_t>(kFrame.width()) * 4));
      part.setFrameBuffer(frame);
      part.writePixels(kFrame.height());
    }
  }
  shot = render({"parts.exr", "-o", "parts-out.exr"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_NE(shot.err.find("parts.exr: only part 0 of its 2 parts (counted from 0) is read and written"),
            std::string::npos)
      << shot.err;
}

// The pixels of a PNG or TIFF as floats, RGBA.
struct Flat {
  int width = 0, height = 0;
  std::vector<float> rgba;
  float at(int x, int y, int c) const { return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + c]; }
};

Flat read_flat(const std::string& path) {
  Flat f;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path;
  if (!in) return f;
  f.width = in->spec().width;
  f.height = in->spec().height;
  f.rgba.resize(static_cast<std::size_t>(f.width) * f.height * 4);
  EXPECT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, f.rgba.data()));
  return f;
}

// A TIFF's samples are read by what the file declares them to be: grey
// with two mattes and an alpha is grey with its alpha, the mattes named as
// left out, not colour made of the first three.
TEST_F(ShotMaterial, ATiffsExtraSamplesAreNotTakenForColour) {
  const int w = 6, h = 4;
  {
    TIFF* tif = TIFFOpen(path("grey.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t kinds[3] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 3, kinds);
    for (int y = 0; y < h; ++y) {
      std::uint8_t row[w * 4];
      for (int x = 0; x < w; ++x) {
        row[x * 4] = static_cast<std::uint8_t>(40 * x);  // grey
        row[x * 4 + 1] = 200;                              // two mattes
        row[x * 4 + 2] = 100;
        row[x * 4 + 3] = 255;                              // alpha
      }
      ASSERT_EQ(TIFFWriteScanline(tif, row, static_cast<std::uint32_t>(y), 0), 1);
    }
    TIFFClose(tif);
  }
  const auto r = render({"grey.tif", "-o", "grey.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("grey.tif: the channels sample 2, sample 3 are left out: a PNG output cannot hold them"),
            std::string::npos)
      << r.err;
  const Flat f = read_flat(path("grey.png"));
  ASSERT_EQ(f.width, w);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 4; ++c)
      EXPECT_FLOAT_EQ(f.at(x, 1, c), c == 3 ? 1.0f : static_cast<float>(40 * x) / 255.0f) << x << "," << c;
}

// ---- Windows and alpha. ----

TEST_F(ShotMaterial, APngOrTiffOfAnOpenExrHoldsItsDisplayWindowInPlace) {
  const Window display{0, 0, 15, 11};
  struct Case {
    const char* name;
    Window data;
  };
  for (const Case& k : {Case{"cropped", {3, 2, 12, 9}}, Case{"overscan", {-300, -4, 19, 14}},
                        Case{"apart", {20, 20, 30, 25}}}) {
    for (const char* type : {".png", ".tif"}) {
      SCOPED_TRACE(std::string(k.name) + type);
      write_exr(path("w.exr"), display, k.data,
                {{"R", Imf::HALF, [](int x, int) { return 0.03125f * static_cast<float>(x & 31); }},
                 {"G", Imf::HALF, [](int, int y) { return 0.0625f * static_cast<float>(y & 15); }},
                 constant("B", 0.5f), constant("A", 1.0f)});
      const std::string out = std::string(k.name) + type;
      auto r = render({"w.exr", "-o", out, "--depth", "16"});
      ASSERT_EQ(r.code, 0) << r.err;
      const Flat f = read_flat(path(out));
      ASSERT_EQ(f.width, display.width());
      ASSERT_EQ(f.height, display.height());
      for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
          const bool covered = x >= k.data.x0 && x <= k.data.x1 && y >= k.data.y0 && y <= k.data.y1;
          ASSERT_EQ(f.at(x, y, 3), covered ? 1.0f : 0.0f) << x << "," << y;
          if (!covered) continue;
          ASSERT_NEAR(f.at(x, y, 0), 0.03125f * static_cast<float>(x & 31), 1e-4) << x << "," << y;
          ASSERT_NEAR(f.at(x, y, 1), 0.0625f * static_cast<float>(y & 15), 1e-4) << x << "," << y;
        }
      // The size is the frame's: --skip-existing takes it as written.
      r = render({"w.exr", "-o", out, "--skip-existing", "--json"});
      EXPECT_NE(r.out.find("\"skipped\": 1"), std::string::npos) << r.out << r.err;
    }
  }
}

TEST_F(ShotMaterial, FloatAlphaBeyondZeroToOneIsLimitedOnReadingAndColourIsKept) {
  // A filtered edge: alpha slightly below 0 and above 1 beside the shape,
  // colour at or above 0 everywhere.
  auto alpha = [](int x, int y) {
    if (y < 3 || y > 8) return 0.0f;
    if (x == 4) return -0.015f;
    if (x == 11) return 1.02f;
    return x > 4 && x < 11 ? 1.0f : 0.0f;
  };
  for (Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
    SCOPED_TRACE(type == Imf::HALF ? "half" : "float");
    write_exr(path("edge.exr"), kFrame, kFrame,
              {{"R", type, [](int x, int) { return x == 4 ? 0.00002f : 0.5f; }}, constant("G", 0.25f, type),
               constant("B", 0.0f, type), {"A", type, alpha}});
    ASSERT_EQ(render({"edge.exr", "-o", "still.exr"}).code, 0);
    const ExrFile in = read_exr(path("edge.exr")), still = read_exr(path("still.exr"));
    for (int y = 0; y <= kFrame.y1; ++y)
      for (int x = 0; x <= kFrame.x1; ++x) {
        const float a = alpha(x, y);
        ASSERT_EQ(still.value("A", x, y), a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : in.value("A", x, y));
        for (const char* c : {"R", "G", "B"}) ASSERT_EQ(still.at(c, x, y), in.at(c, x, y)) << c << x << "," << y;
      }
    // Smeared, no colour turns negative (a negative coverage would weigh
    // its neighbours' colour below zero: dark streaks).
    ASSERT_EQ(render({"edge.exr", "-o", "smear.exr", "--angle", "90", "--back-strength", "6"}).code, 0);
    const ExrFile smear = read_exr(path("smear.exr"));
    for (int y = smear.data.y0; y <= smear.data.y1; ++y)
      for (int x = smear.data.x0; x <= smear.data.x1; ++x)
        for (const char* c : {"R", "G", "B"}) ASSERT_GE(smear.value(c, x, y), 0.0f) << c << x << "," << y;
  }
}

// A file of several parts, each of channels of its own (float, or 32-bit
// integers), filled with constants.
void write_parts(const std::string& path, const std::vector<std::pair<std::string, std::vector<Channel>>>& parts) {
  std::vector<Imf::Header> headers(parts.size(), Imf::Header(kFrame.width(), kFrame.height()));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    headers[i].setName(parts[i].first);
    headers[i].setType(Imf::SCANLINEIMAGE);
    for (const Channel& c : parts[i].second) headers[i].channels().insert(c.name, Imf::Channel(c.type));
  }
  Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  const std::size_t count = static_cast<std::size_t>(kFrame.width()) * kFrame.height();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::vector<std::vector<std::uint32_t>> planes;
    Imf::FrameBuffer frame;
    for (const Channel& c : parts[i].second) {
      const float v = c.value(0, 0);
      std::uint32_t bits = static_cast<std::uint32_t>(v);
      if (c.type == Imf::FLOAT) std::memcpy(&bits, &v, 4);
      planes.emplace_back(count, bits);
      frame.insert(c.name, Imf::Slice(c.type, reinterpret_cast<char*>(planes.back().data()), 4,
                                      static_cast<std::size_t>(kFrame.width()) * 4));
    }
    Imf::OutputPart part(file, static_cast<int>(i));
    part.setFrameBuffer(frame);
    part.writePixels(kFrame.height());
  }
}

// --part chooses an OpenEXR part or a TIFF page; a refusal for lack of
// colour names the parts that hold it.
TEST_F(ShotMaterial, PartChoosesAnOpenExrPartOrATiffPage) {
  write_parts(path("shot.exr"),
              {{"utility", {constant("id", 7.0f, Imf::UINT), constant("Z", 3.0f, Imf::FLOAT)}},
               {"beauty", {constant("R", 0.25f, Imf::FLOAT), constant("G", 0.25f, Imf::FLOAT),
                           constant("B", 0.25f, Imf::FLOAT), constant("A", 1.0f, Imf::FLOAT)}},
               {"matte", {constant("Y", 0.5f, Imf::FLOAT)}}});
  {  // Two pages of grey, 10 and 200.
    TIFF* tif = TIFFOpen(path("pages.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const std::uint8_t value : {std::uint8_t{10}, std::uint8_t{200}}) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
      std::uint8_t row[4] = {value, value, value, value};
      for (std::uint32_t y = 0; y < 2; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1);
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
  }
  write_text(path("plain.png"), "");
  ASSERT_EQ(render({"pages.tif", "-o", "plain.png"}).code, 0);
  struct Case {
    std::string input, output;
    std::vector<std::string> args;
    int code;
    const char* message;  // part of stderr
    std::string channel;  // of an OpenEXR output, and its value
    float value;
  };
  const std::vector<Case> cases = {
      {"shot.exr", "o.exr", {}, 3,
       "shot.exr: has no channels R, G and B (or Y alone) to render; its channels are Z, id; the parts that hold "
       "colour: 1 ('beauty'), 2 ('matte') (--part 1)", "", 0.0f},
      {"shot.exr", "o.exr", {"--part", "1"}, 0, "only part 1 of its 3 parts (counted from 0) is read", "R", 0.25f},
      {"shot.exr", "o.exr", {"--part", "beauty"}, 0, "only part 1 of its 3 parts", "R", 0.25f},
      {"shot.exr", "o.exr", {"--part", "matte"}, 0, "only part 2 of its 3 parts", "Y", 0.5f},
      {"shot.exr", "o.exr", {"--part", "5"}, 3, "has no part '5': its parts are 0 'utility', 1 'beauty', 2 'matte'",
       "", 0.0f},
      {"pages.tif", "o.exr", {}, 0, "pages.tif: only page 0 of its 2 pages (counted from 0) is read", "R",
       10.0f / 255.0f},
      {"pages.tif", "o.exr", {"--part", "1"}, 0, "only page 1 of its 2 pages", "R", 200.0f / 255.0f},
      {"pages.tif", "o.exr", {"--part", "2"}, 3, "has no page '2': its pages are numbered 0 to 1", "", 0.0f},
      {"plain.png", "o.png", {"--part", "1"}, 3, "plain.png: has no part '1'", "", 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input + (k.args.empty() ? "" : " --part " + k.args[1]));
    std::vector<std::string> args = {k.input, "-o", k.output};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const auto r = render(args);
    ASSERT_EQ(r.code, k.code) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    if (k.channel.empty()) continue;
    const ExrFile out = read_exr(path(k.output));
    EXPECT_FLOAT_EQ(out.value(k.channel, 1, 1), k.value);
  }
}

// Cryptomatte attributes describe their layer's channels: they go where
// the channels go, and stay where they stay.
TEST_F(ShotMaterial, CryptomatteAttributesGoWithTheirChannels) {
  std::vector<Channel> channels = element("");
  for (const char* c : {"CryptoObject00.R", "CryptoObject00.G", "CryptoObject00.B", "CryptoObject00.A"})
    channels.push_back({c, Imf::FLOAT, [](int x, int) { return static_cast<float>(x); }});
  write_exr(path("crypto.exr"), kFrame, kFrame, channels, Imf::ZIP_COMPRESSION,
            {{"cryptomatte/a1b2c3d/name", "CryptoObject"}, {"cryptomatte/a1b2c3d/hash", "MurmurHash3_32"},
             {"cryptomatte/a1b2c3d/manifest", "{\"a\":\"3f800000\"}"}, {"cryptomatte/e4f5/name", "CryptoMaterial"},
             {"owner", "shot"}});
  struct Case {
    std::vector<std::string> args;
    bool kept;
  };
  for (const Case& k : {Case{{}, true}, Case{{"--no-extra-channels"}, false}, Case{{"--downsample", "2"}, false}}) {
    SCOPED_TRACE(k.args.empty() ? "default" : k.args[0]);
    std::vector<std::string> args = {"crypto.exr", "-o", "out.exr"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ASSERT_EQ(render(args).code, 0);
    Imf::InputFile out(path("out.exr").c_str());
    for (const char* name : {"cryptomatte/a1b2c3d/name", "cryptomatte/a1b2c3d/hash", "cryptomatte/a1b2c3d/manifest"})
      EXPECT_EQ(out.header().findTypedAttribute<Imf::StringAttribute>(name) != nullptr, k.kept) << name;
    // One whose channels the input lacks loses nothing here; others stay.
    EXPECT_NE(out.header().findTypedAttribute<Imf::StringAttribute>("cryptomatte/e4f5/name"), nullptr);
    EXPECT_NE(out.header().findTypedAttribute<Imf::StringAttribute>("owner"), nullptr);
  }
}

// ---- Temporary files left by a writer that died. ----

TEST_F(ShotMaterial, AStaleTemporaryFileOfTheOutputIsRemovedAndALiveOneIsNot) {
  write_exr(path("in.exr"), kFrame, kFrame, element(""));
  fs::create_directory(path("o"));
  const std::vector<std::string> stale = {"o/.f.tmp-Ab3xYz.png"};
  // Held by a writer that runs (its lock, as this process holds it), of
  // another output, or not of the name of ours.
  const std::vector<std::string> kept = {"o/.f.tmp-Live01.png", "o/.g.tmp-Ab3xYz.png", "o/.f.tmp-short.png",
                                         "o/.f.tmp-Ab3xYz.tif", "o/f.tmp-Ab3xYz.png"};
  for (const std::string& name : stale) write_text(path(name), "left by a killed run");
  for (const std::string& name : kept) write_text(path(name), "kept");
  const int live = ::open(path(kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const auto r = render({"in.exr", "-o", "o/f.png"});
  ::close(live);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(path(name))) << name;
  for (const std::string& name : kept) EXPECT_EQ(file_text(path(name)), "kept") << name;
}

}  // namespace

namespace {

// Two runs of one shot share its frames: a frame whose temporary file a live
// writer holds locked is left to it; the others are rendered, and another
// run's file is not touched.
TEST_F(ShotMaterial, SkipExistingLeavesAFrameBeingWrittenToItsWriter) {
  for (int f = 1; f <= 3; ++f) write_exr(path("s.000" + std::to_string(f) + ".exr"), kFrame, kFrame, element(""));
  fs::create_directory(path("o"));
  const std::string held = "o/.s.0002.tmp-Live01.png";
  write_text(path(held), "being written");
  const int live = ::open(path(held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const auto r = render({"s.####.exr", "-o", "o/s.####.png", "--skip-existing", "--json"});
  const auto plain = render({"s.0002.exr", "-o", "o/s.0002.png"});  // without --skip-existing: written
  ::close(live);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"done\": 2, \"skipped\": 1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("frame 2: o/s.0002.png: skipped: being written by another run"), std::string::npos) << r.err;
  EXPECT_EQ(file_text(path(held)), "being written");
  EXPECT_EQ(plain.code, 0) << plain.err;
  // Once its writer is gone, the frame is there and taken as written, and no
  // temporary file of this run is left.
  const auto again = render({"s.####.exr", "-o", "o/s.####.png", "--skip-existing", "--json"});
  EXPECT_NE(again.out.find("\"done\": 0, \"skipped\": 3"), std::string::npos) << again.out;
  std::size_t temporary = 0;
  for (const auto& e : fs::directory_iterator(path("o")))
    temporary += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(temporary, 1u);  // the other run's, which its writer left
}

}  // namespace
