/*
 * Splits a path into drive, directory, name and extension, walking it with char_length so that the
 * second byte of a double-byte character is never taken for a separator or a dot. It also joins
 * the parts back together and builds the output directory and file names from them. split_path
 * cuts the path and each part to the fixed limits; output_directory_path uses split_within with no
 * limits.
 */
#include "paths/paths.h"

#include <algorithm>

namespace {

constexpr size_t path_area_limit = 260;
constexpr size_t part_limit = 255;
constexpr size_t drive_limit = 2;

std::string cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// Name and extension of a final path component: the extension runs from the
// component's last '.' to its end.
void split_file_name(std::string_view component, const LeadBytes& lead, size_t limit, PathParts& parts) {
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < component.size(); i += char_length(component, i, lead)) {
    if (component[i] == '.') dot = i;
  }
  // Without a dot the whole component is the name and the extension is empty; "a.b.txt" gives
  // "a.b" and ".txt", and ".profile" gives an empty name.
  if (dot == std::string_view::npos) dot = component.size();
  parts.name = cut(component.substr(0, dot), limit);
  parts.extension = cut(component.substr(dot), limit);
}

// Splits the first area_limit bytes of path, cutting each part to each_limit.
PathParts split_within(std::string_view path, const LeadBytes& lead, size_t area_limit, size_t each_limit) {
  path = path.substr(0, std::min(path.size(), area_limit));
  PathParts parts;
  size_t start = 0;
  // A drive is taken only when the first character is a single byte and ':' follows it, so a lead
  // byte never starts a drive.
  if (path.size() >= 2 && char_length(path, 0, lead) == 1 && path[1] == ':') {
    parts.drive = cut(path, drive_limit);
    start = 2;
  }
  size_t component = start;
  for (size_t i = start; i < path.size(); i += char_length(path, i, lead)) {
    // For "C:\mail\in.txt", component ends at 8, which makes directory "\mail\" (from start 2) and
    // final component "in.txt".
    if (is_path_separator(path[i])) component = i + 1;
  }
  std::string_view final_component = path.substr(component);
  // A trailing "." or ".." names a directory, so it goes into directory and name and extension
  // stay empty.
  if (final_component == "." || final_component == "..") {
    parts.directory = cut(path.substr(start), each_limit);
    return parts;
  }
  parts.directory = cut(path.substr(start, component - start), each_limit);
  split_file_name(final_component, lead, each_limit, parts);
  return parts;
}

}  // namespace

PathParts split_path(std::string_view path, const LeadBytes& lead) {
  return split_within(path, lead, path_area_limit, part_limit);
}

std::string join_path(const PathParts& parts, char separator, const LeadBytes& lead) {
  std::string path = parts.drive + parts.directory;
  if (!parts.directory.empty() && !ends_with_one_of(parts.directory, "\\/", lead)) path += separator;
  return path + parts.name + parts.extension;
}

std::string output_directory_path(std::string_view exe_path, char separator, const LeadBytes& lead) {
  // Not cut: a long program path must still put the output beside the program.
  constexpr size_t whole = std::string_view::npos;
  // Passing npos as both limits makes the min keep the whole path; "C:\bin\q.exe" gives
  // "C:\bin\quillet_out".
  PathParts parts = split_within(exe_path, lead, whole, whole);
  parts.name = "quillet_out";
  parts.extension.clear();
  return join_path(parts, separator, lead);
}

std::string path_in_directory(std::string_view dir, std::string_view file, char separator,
                              const LeadBytes& lead) {
  std::string path(dir);
  if (!path.empty() && !ends_with_one_of(path, "\\/", lead)) path += separator;
  return path + std::string(file);
}

std::string output_file_path(std::string_view out_dir, std::string_view input_path, char separator,
                             const LeadBytes& lead) {
  PathParts input = split_path(input_path, lead);
  // For the input "D:\x\mail.box" the file is "mail_$$$.box".
  return path_in_directory(out_dir, input.name + "_$$$" + input.extension, separator, lead);
}

std::string mbox_output_path(std::string_view out_dir, std::string_view input_path, char separator,
                             const LeadBytes& lead) {
  PathParts input = split_path(input_path, lead);
  return path_in_directory(out_dir, input.name + ".mbox", separator, lead);
}
