// libFuzzer target: dirblur's image reader on any bytes. The bytes are
// written to a file that is also linked under each name the reader takes
// (.png, .tif, .exr, .jpg): only the name that agrees with the content gets
// past the first check, and it is read whole. A refusal (FileError) is the
// expected answer to almost every input; anything else that escapes, a
// crash, a sanitizer report or memory beyond libFuzzer's limit is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool/io/image_io.h"

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/image-reader-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = folder() + "/input";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  for (const char* ext : {".png", ".tif", ".exr", ".jpg"}) {
    const std::string name = folder() + "/input" + ext;
    ::unlink(name.c_str());
    if (::link(file.c_str(), name.c_str()) != 0) std::abort();
    try {
      const tool::ImageInfo info = tool::read_image_info(name, tool::ReadLimits{});
      const tool::Image image = tool::read_image(name, info.depth, tool::ReadLimits{});
      if (image.world.width() <= 0 || image.world.height() <= 0) std::abort();
    } catch (const tool::FileError&) {
    }
  }
  return 0;
}
