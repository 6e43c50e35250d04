#pragma once
// Mode 19's pictures as an animated GIF: one image for each picture, with
// its own 256-colour table and its time on the screen as the delay.

#include <filesystem>
#include <span>
#include <string>

#include "host/export/run_record.hpp"

namespace host::exporting {

// False, with `error` set, when the file could not be written whole.
bool write_gif(const std::filesystem::path& path, std::span<const Mode19Picture> pictures,
               std::string& error);

}  // namespace host::exporting
