// The property-list parser and the module loader: a well-formed list of the
// effect, malformed and foreign lists, and every way loading can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "standalone/module.h"
#include "tests/support/environment.h"

using standalone::four_cc;
using standalone::ModuleError;
using standalone::parse_pipl;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes the low byte first, and the cast drops the bits above the low 16, so 0x1234 becomes 34
// 12.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Puts the low half before the high half, which together with put16 gives little-endian order:
// 0x80000 becomes 00 00 08 00.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Builds a length byte, the characters and then `zeros` zero bytes that count as data, not as
// padding. "VYT Plug-ins" with 3 zeros gives 1 + 12 + 3 = 16 bytes. The length is stored in one
// byte, so `s` may have at most 255 characters.
Bytes pascal_string(const std::string& s, std::size_t zeros) {
  Bytes b(1 + s.size() + zeros, 0);
  b[0] = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}
Bytes u32(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}
// Two 16-bit values in the order given, so two16(13, 14) puts the major version 13 before the
// minor version 14.
Bytes two16(std::uint32_t a, std::uint32_t c) {
  Bytes b;
  put16(b, a);
  put16(b, c);
  return b;
}

// One property before it is serialised. `data` excludes the padding, which serialise adds. Tests
// edit these by position in effect_props: 0 is `kind`, 1 `name`, 3 the entry point, 4 `ePVR` and 7
// `eINF`, so a change of order there must be carried into them.
struct Prop {
  std::uint32_t key;
  Bytes data;
};

// The effect's property list, as the build writes it.
std::vector<Prop> effect_props() {
  // The name is ended by a zero byte that belongs to the data; the second zero brings 14
  // characters to 16 bytes.
  Bytes entry{'e', 'n', 't', 'r', 'y', 'P', 'o', 'i', 'n', 't', 'F', 'u', 'n', 'c', 0, 0};
  return {
      {four_cc("kind"), u32(four_cc("eFKT"))},
      {four_cc("name"), pascal_string("VYT DirectionalBlur", 0)},
      {four_cc("catg"), pascal_string("VYT Plug-ins", 3)},
      {four_cc("8664"), entry},
      {four_cc("ePVR"), two16(2, 0)},
      {four_cc("eSVR"), two16(13, 14)},
      {four_cc("eVER"), u32(0x80000)},
      {four_cc("eINF"), Bytes{0, 0}},
      {four_cc("eGLO"), u32(0x06000040)},
      {four_cc("eGL2"), u32(0x08001408)},
      {four_cc("eMNA"), pascal_string("VYT Directional Blur", 3)},
      {four_cc("aeFL"), u32(0)},
  };
}

// `count` is separate from the number of properties so that a test can write a header that
// disagrees with what follows it.
Bytes serialise(const std::vector<Prop>& props, std::uint32_t count) {
  Bytes b;
  // The header is 10 bytes: a 16-bit version, a 32-bit reserved word and the 32-bit count at
  // offset 6.
  put16(b, 1);
  put32(b, 0);
  put32(b, count);
  for (const Prop& p : props) {
    // Each property starts with 16 bytes: vendor, key, a zero word and the length. The first one
    // therefore has its vendor at offset 10, its key at 14, its length at 22 and its data at 26,
    // the offsets the tests edit.
    put32(b, four_cc("8BIM"));
    put32(b, p.key);
    put32(b, 0);
    // The length is that of the data alone. The 2 bytes of `eINF` are written with length 2 and
    // followed by 2 bytes of padding.
    put32(b, static_cast<std::uint32_t>(p.data.size()));
    b.insert(b.end(), p.data.begin(), p.data.end());
    while (b.size() % 4 != 2) b.push_back(0);  // the 10-byte header leaves properties at 2 mod 4
  }
  return b;
}
Bytes serialise(const std::vector<Prop>& props) { return serialise(props, static_cast<std::uint32_t>(props.size())); }

// Gives the error text, or an empty string when the list is accepted. The empty string contains
// none of the expected messages, so a list wrongly accepted fails its test. An exception of
// another type passes through and fails it too.
std::string parse_error(const Bytes& b) {
  try {
    parse_pipl(b);
  } catch (const ModuleError& e) {
    return e.what();
  }
  return "";
}

namespace fs = std::filesystem;

// A new folder for one test, removed with its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // create_directory returns false when the folder already exists, so the loop draws another
    // number until the folder is this object's own. The destructor deletes the whole folder and
    // must not meet another run's files.
    do {
      path_ = fs::temp_directory_path() / ("vyt_host_test_" + std::to_string(random()));
    } while (!fs::create_directory(path_));
  }
  ~TempDir() {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name, const Bytes& content) const {
    const std::string p = path(name);
    // The stream is a temporary, closed at the end of this statement, so the content is written
    // out before the path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                             static_cast<std::streamsize>(content.size()));
    return p;
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A module at `dir/name<ext>` that is the real module with the property list
// `pipl`, or without any when `pipl` is null. Where the list is a file beside
// the module, that is a link to the module and the file; on Windows it is a
// copy of the module with its resource PiPL 16000 replaced (or, without a
// list, a copy of this test program, which has none).
std::string module_with(const TempDir& dir, const std::string& name, const Bytes* pipl) {
  const fs::path real = standalone::default_module_path();
  // Keeps the real module's extension.
  const std::string module = dir.path(name + real.extension().string());
#ifdef _WIN32
  if (pipl == nullptr) {
    // This test program: a Windows image without a PiPL.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::copy_file(self, module);
    return module;
  }
  fs::copy_file(real, module);
  const std::wstring wide = fs::path(module).wstring();
  // FALSE keeps the resources already in the copy, so only the PiPL changes.
  HANDLE update = BeginUpdateResourceW(wide.c_str(), FALSE);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a string.
  EXPECT_NE(update, nullptr) << module;
  EXPECT_TRUE(UpdateResourceW(update, L"PIPL", MAKEINTRESOURCEW(16000), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                              const_cast<std::uint8_t*>(pipl->data()), static_cast<DWORD>(pipl->size())));
  // FALSE here commits the update; TRUE would discard it.
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
#else
  fs::create_symlink(real, module);
  if (pipl != nullptr) dir.file(name + ".pipl", *pipl);
#endif
  return module;
}


// The counterpart of parse_error for a whole module: the error text, or an empty string when the
// module loads.
std::string load_error(const std::string& path) {
  try {
    standalone::load_module(path);
  } catch (const ModuleError& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(Pipl, EffectListParses) {
  const Bytes b = serialise(effect_props());
  // 10 bytes of header, 12 properties of 16 bytes each before their data, and 108 bytes of data
  // and padding: 10 + 192 + 108 = 310.
  ASSERT_EQ(b.size(), 310u);
  EXPECT_EQ(b[14], 'd');  // the key `kind` stands reversed
  const standalone::PiplInfo info = parse_pipl(b);
  EXPECT_EQ(info.kind, four_cc("eFKT"));
  EXPECT_EQ(info.name, "VYT DirectionalBlur");
  EXPECT_EQ(info.category, "VYT Plug-ins");
  EXPECT_EQ(info.entry_point, "entryPointFunc");
  EXPECT_EQ(info.match_name, "VYT Directional Blur");
  EXPECT_EQ(info.pipl_version_major, 2);
  EXPECT_EQ(info.spec_version_major, 13);
  EXPECT_EQ(info.spec_version_minor, 14);
  EXPECT_EQ(info.effect_version, 0x80000u);
  EXPECT_EQ(info.out_flags, 0x06000040u);
  EXPECT_EQ(info.out_flags2, 0x08001408u);
  // Fatal on a wrong size, because the next line indexes the list.
  ASSERT_EQ(info.properties.size(), 12u);
  EXPECT_EQ(standalone::four_cc_text(info.properties[3].key), "8664");
}

TEST(Pipl, MalformedListsAreRefused) {
  const Bytes good = serialise(effect_props());
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    const char* message;  // part of the error text
  };
  // Changes bytes of the finished list, which can break its structure. `good` is captured by
  // reference, so the resulting functions may be called only while this test runs.
  auto edited = [&](std::function<void(Bytes&)> f) {
    return [f, &good] {
      Bytes b = good;
      f(b);
      return b;
    };
  };
  // Changes the properties before they are serialised, so that count, lengths and padding still
  // agree and the refusal must come from the content.
  auto with_props = [](std::function<void(std::vector<Prop>&)> f) {
    return [f] {
      std::vector<Prop> p = effect_props();
      f(p);
      return serialise(p);
    };
  };
  // The list with `eINF` (2 bytes of data, 2 of padding) moved to the end.
  auto padded_last = [](std::function<void(Bytes&)> f) {
    return [f] {
      std::vector<Prop> p = effect_props();
      // Moves element 7 behind the others. The list then ends in two data bytes and two padding
      // bytes, so dropping or changing the last byte touches only padding.
      std::rotate(p.begin() + 7, p.begin() + 8, p.end());
      Bytes b = serialise(p);
      f(b);
      return b;
    };
  };
  // Some numbers behind the cases: the list has 12 properties, so a count of 13 runs out of bytes
  // and 11 leaves some over. Bytes 22 and 23 turn the length of `kind` from 4 into 65535. A length
  // byte of 40 exceeds the 20 bytes of `name`.
  const std::vector<Case> cases = {
      {"empty", [] { return Bytes{}; }, "truncated"},
      {"header only", edited([](Bytes& b) { b.resize(8); }), "truncated"},
      {"version 2", edited([](Bytes& b) { b[0] = 2; }), "version"},
      {"reserved word", edited([](Bytes& b) { b[3] = 1; }), "header"},
      {"count one too many", [] { return serialise(effect_props(), 13); }, "truncated"},
      {"count huge", [] { return serialise(effect_props(), 0x7FFFFFFF); }, "does not fit"},
      {"count one too few", [] { return serialise(effect_props(), 11); }, "after the last"},
      {"cut inside data", edited([](Bytes& b) { b.resize(300); }), "truncated"},
      {"cut inside padding", padded_last([](Bytes& b) { b.pop_back(); }), "padding"},
      {"trailing byte", edited([](Bytes& b) { b.push_back(0); }), "after the last"},
      {"vendor", edited([](Bytes& b) { b[10] = 'X'; }), "vendor"},
      {"length past end", edited([](Bytes& b) { b[22] = 0xFF; b[23] = 0xFF; }), "truncated"},
      {"padding not zero", padded_last([](Bytes& b) { b.back() = 1; }), "padding"},
      {"foreign kind", with_props([](std::vector<Prop>& p) { p[0].data = u32(four_cc("8BFM")); }), "not an effect"},
      {"no kind", with_props([](std::vector<Prop>& p) { p.erase(p.begin()); }), "no 'kind'"},
      {"no entry point", with_props([](std::vector<Prop>& p) { p.erase(p.begin() + 3); }), "entry point"},
      {"entry without zero", with_props([](std::vector<Prop>& p) { p[3].data = Bytes{'e', 'n'}; }), "terminating"},
      {"empty entry", with_props([](std::vector<Prop>& p) { p[3].data = Bytes{0, 0}; }), "empty name"},
      {"Pascal string too long", with_props([](std::vector<Prop>& p) { p[1].data[0] = 40; }), "Pascal"},
      {"kind of length 2", with_props([](std::vector<Prop>& p) { p[0].data.resize(2); }), "length"},
      {"key twice", with_props([](std::vector<Prop>& p) { p.push_back(p[4]); }), "twice"},
  };
  for (const Case& c : cases) {
    const std::string err = parse_error(c.make());
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": got \"" << err << "\"";
  }
}

TEST(ModuleLoading, FailuresNameTheFileAndTheFault) {
  TempDir dir;
  const std::string ext = fs::path(standalone::default_module_path()).extension().string();
  std::vector<Prop> props = effect_props();
  props[3].data = Bytes{'n', 'o', 'S', 'u', 'c', 'h', 0, 0};
  // Serialised before the entry point is erased, since both lists come from the same `props`.
  const Bytes missing_symbol = serialise(props);
  props.erase(props.begin() + 3);
  const Bytes no_entry = serialise(props);
  const Bytes good = serialise(effect_props());
  // 100 bytes end just inside the fourth property, which starts at 98: 10 + 20 + 36 + 32.
  const Bytes malformed(good.begin(), good.begin() + 100);

  struct Case {
    std::string path;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {dir.path("absent" + ext), {"absent" + ext, "no such module"}},
      {module_with(dir, "nolist", nullptr), {"nolist", "cannot read the module's PiPL"}},
      {module_with(dir, "malformed", &malformed), {"malformed", "truncated"}},
      {module_with(dir, "noentry", &no_entry), {"noentry", "no entry point ('8664')"}},
      {module_with(dir, "nosymbol", &missing_symbol), {"nosymbol" + ext, "noSuch", "not exported"}},
      {dir.file("garbage" + ext, Bytes(64, 'x')), {"garbage" + ext, "cannot load"}},
  };
  // A valid list beside the garbage file, so that where the list is read from a file the failure
  // comes from loading the module itself.
  dir.file("garbage.pipl", good);
  for (const Case& c : cases) {
    const std::string err = load_error(c.path);
    for (const std::string& part : c.parts) {
      EXPECT_NE(err.find(part), std::string::npos) << c.path << ": got \"" << err << "\"";
    }
  }
}

// Only an extension of the file name counts: the dot in the folder `b.c` stays, and a name without
// an extension gets one added.
TEST(ModuleLoading, PiplPathReplacesTheExtension) {
  EXPECT_EQ(standalone::pipl_path_for("/a/b.c/VYTDirectionalBlur.so"), "/a/b.c/VYTDirectionalBlur.pipl");
  EXPECT_EQ(standalone::pipl_path_for("/a/b.c/module"), "/a/b.c/module.pipl");
}

TEST(ModuleLoading, TheBuiltModuleLoadsThroughItsList) {
  const std::string path = standalone::default_module_path();
  // The same size as the list effect_props builds, which ties the hand-written list to the real
  // one.
  EXPECT_EQ(standalone::module_pipl(path).bytes.size(), 310u);
  const standalone::Module m = standalone::load_module(path);
  EXPECT_NE(m.entry(), nullptr);
  EXPECT_EQ(m.pipl().entry_point, "entryPointFunc");
  EXPECT_EQ(m.pipl().name, "VYT DirectionalBlur");
  EXPECT_EQ(m.pipl().match_name, "VYT Directional Blur");
}

TEST(ModuleLoading, EnvironmentChoosesTheModule) {
  const char* old = std::getenv("VYT_MODULE");
  // Copied at once, because changing the environment can invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  vyt_test::set_environment("VYT_MODULE", "/somewhere/else.so");
  EXPECT_EQ(standalone::default_module_path(), "/somewhere/else.so");
  // Null removes the variable again when it was not set before, so later tests in this process see
  // the environment they started with.
  vyt_test::set_environment("VYT_MODULE", old != nullptr ? saved.c_str() : nullptr);
}
