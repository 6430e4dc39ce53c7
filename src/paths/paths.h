// Path rules: splitting a path into its parts, joining them, and the names
// of the output directory and the output files.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

// A path split into drive ("C:" or empty), directory (through its last '\' or
// '/'), name and extension (from the last '.', dot included). Only the first
// 260 bytes count; each part is cut to 255 bytes, the drive to 2.
struct PathParts {
  std::string drive;
  std::string directory;
  std::string name;
  std::string extension;
};

PathParts split_path(std::string_view path, const LeadBytes& lead);

// Drive, directory (with a separator appended when it lacks one) and name.
std::string join_path(const PathParts& parts, char separator, const LeadBytes& lead);

// quillet_out beside the executable. The output directory does not depend on
// the current directory or on where the input lies.
std::string output_directory_path(std::string_view exe_path, char separator, const LeadBytes& lead);

// dir and file joined by separator, with none doubled when dir ends in one.
std::string path_in_directory(std::string_view dir, std::string_view file, char separator,
                              const LeadBytes& lead);

// <output directory><separator><input name>_$$$<input extension>
std::string output_file_path(std::string_view out_dir, std::string_view input_path, char separator,
                             const LeadBytes& lead);

// The way back's output: <output directory><separator><input name>.mbox
std::string mbox_output_path(std::string_view out_dir, std::string_view input_path, char separator,
                             const LeadBytes& lead);
