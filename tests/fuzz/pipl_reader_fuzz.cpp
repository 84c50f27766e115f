// libFuzzer target: the standalone host's PiPL reader on any bytes. A
// refusal (ModuleError) is the expected answer to malformed input; a crash,
// a sanitizer report or any other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "standalone/pipl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    standalone::parse_pipl(std::vector<std::uint8_t>(data, data + size));
  } catch (const standalone::ModuleError&) {
  }
  return 0;
}
