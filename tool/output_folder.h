// The outputs of a render: checked before anything is read or written, and
// the folder that they go into made only once the run has passed all its
// checks, and removed again when the run leaves it empty.
#pragma once

#include <string>

#include "tool/frame_plan.h"
#include "tool/options.h"

namespace tool {

class OutputFolder {
 public:
  // Refuses (CommandError, exit code 2) outputs that would replace an input
  // or that are folders, and an output folder that cannot be reached or
  // written into, or, when the plan may make it (a folder of frames), whose
  // parent cannot. Makes nothing.
  OutputFolder(const Plan& plan, const RenderOptions& options);
  // Removes the folder that make() made if it is empty: the run wrote
  // nothing into it.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Makes the folder if it does not exist; CommandError (exit code 2) when
  // it cannot be made.
  void make();

 private:
  std::string folder_;
  std::string first_output_;  // named in messages
  bool made_ = false;
};

}  // namespace tool
