// The outputs of a render: checked before anything is read or written, and
// the folder that they go into made only once the run has passed all its
// checks, and removed again when the run leaves it empty.
#pragma once

#include <string>
#include <vector>

#include "tool/frame_plan.h"
#include "tool/options.h"

namespace tool {

class OutputFolder {
 public:
  // Refuses (CommandError, exit code 2) outputs that would replace an input
  // or that are folders, and an output folder that cannot be reached or
  // written into, or, when the plan may make it (a folder of frames, with
  // any parents missing), whose nearest existing parent cannot. Makes
  // nothing.
  OutputFolder(const Plan& plan, const RenderOptions& options);
  // Removes the folders that make() made if they are empty: the run wrote
  // nothing into them.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Makes the folder and its missing parents; CommandError (exit code 2)
  // when one cannot be made.
  void make();

 private:
  std::string folder_;
  std::string first_output_;  // named in messages
  std::vector<std::string> missing_;  // folder_ and its parents that do not exist, innermost first
  std::vector<std::string> made_;     // those make() made, innermost first
};

}  // namespace tool
