// Digests of what a test program produced, so that two builds of the module
// (Linux and Windows) can be shown to give the same bytes. When the variable
// VYT_DIGEST_DIR names a folder, each DigestFile writes <folder>/<name>.txt
// when it is destroyed: one line per item, its number, its label and the
// 64-bit FNV-1a hash of its bytes. Without the variable nothing is written.
// scripts/compare-digests.sh compares the folders of two runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vyt_test {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;

// Adds `size` bytes to a running FNV-1a hash (start with kFnvOffset).
inline std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

class DigestFile {
 public:
  explicit DigestFile(std::string name) : name_(std::move(name)) {
    const char* dir = std::getenv("VYT_DIGEST_DIR");
    if (dir != nullptr && dir[0] != '\0') path_ = std::string(dir) + "/" + name_ + ".txt";
  }
  DigestFile(const DigestFile&) = delete;
  DigestFile& operator=(const DigestFile&) = delete;
  ~DigestFile() {
    if (path_.empty()) return;
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(lines_.data(), 1, lines_.size(), file) == lines_.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) ADD_FAILURE() << path_ << ": cannot write the digests";
  }

  void add(const std::string& label, std::uint64_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    lines_ += std::to_string(++count_) + " " + label + " " + text + "\n";
  }
  void add(const std::string& label, const void* data, std::size_t size) { add(label, fnv1a(kFnvOffset, data, size)); }

 private:
  std::string name_;
  std::string path_;
  std::string lines_;
  int count_ = 0;
};

}  // namespace vyt_test
