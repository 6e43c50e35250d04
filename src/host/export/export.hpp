#pragma once
// bmdinfo --export DIR: the program's pages and its demo as files for boards
// and archives, made from headless runs that visit every page.

#include <filesystem>
#include <string>
#include <vector>

namespace host::exporting {

// The files an export writes into its folder, in order; nothing else there
// is touched.
std::vector<std::string> export_file_names();

// Writes every file of export_file_names() into `folder`, making it if need
// be. False, with `error` set, when a run did not go as it must or a file
// could not be written whole.
bool export_to(const std::filesystem::path& folder, std::string& error);

}  // namespace host::exporting
