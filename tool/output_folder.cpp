#include "tool/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tool/commands.h"
#include "tool/io/image_io.h"

namespace tool {
namespace {

// A file's identity: device and inode (hard links and other spellings of a
// name are the same file).
std::optional<std::pair<dev_t, ino_t>> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// The folder that a file or folder lies in.
std::string folder_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

OutputFolder::OutputFolder(const Plan& plan, const RenderOptions& options) {
  const std::vector<Frame>& frames = plan.frames;
  std::map<std::pair<dev_t, ino_t>, std::string> read_files;
  for (const Frame& f : frames)
    for (const std::string* in : {&f.input, &f.noise_layer})
      if (const auto id = file_id(*in)) read_files.emplace(*id, *in);
  for (const Frame& f : frames) {
    if (const auto id = file_id(f.output)) {
      const auto input = read_files.find(*id);
      if (input != read_files.end())
        throw CommandError{shown_name(f.output) + ": would overwrite the input " + shown_name(input->second),
                           kExitUsage};
    }
    if (is_folder(f.output)) throw CommandError{shown_name(f.output) + ": is a folder", kExitUsage};
  }
  folder_ = folder_of(frames[0].output);
  first_output_ = frames[0].output;
  auto refuse = [&](const std::string& folder, const std::string& why) {
    return CommandError{shown_name(first_output_) + ": cannot be written: the folder " + shown_name(folder) + " " + why,
                        kExitUsage};
  };
  // The folder must exist and be writable, or, for a folder of frames, the
  // nearest of its parents that exists, below which make() makes the rest.
  const bool may_make = plan.into_folder || plan.sequence;
  std::string folder = folder_;
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) throw refuse(folder, std::string("cannot be reached: ") + std::strerror(errno));
    if (!may_make) throw refuse(folder, "does not exist");
    missing_.push_back(folder);
    const std::string parent = folder_of(folder);
    if (parent == folder) throw refuse(folder, "cannot be made");
    folder = parent;
  }
  if (options.dry_run && !missing_.empty()) return;  // a dry run makes no folder
  if (!S_ISDIR(st.st_mode)) throw refuse(folder, "is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) throw refuse(folder, "is not writable");
}

OutputFolder::~OutputFolder() {
  for (const std::string& folder : made_) ::rmdir(folder.c_str());  // fails, and keeps it, unless empty
}

void OutputFolder::make() {
  // The outermost first; made_ holds the innermost first.
  for (auto it = missing_.rbegin(); it != missing_.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      made_.insert(made_.begin(), *it);
    } else if (errno != EEXIST) {
      throw CommandError{shown_name(first_output_) + ": cannot be written: the folder " + shown_name(*it) +
                             " cannot be made: " + std::strerror(errno),
                         kExitUsage};
    }
  }
}

}  // namespace tool
