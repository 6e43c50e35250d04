// Turns the title picture's readable source into the constant data the
// program holds.
//
//   make_title_picture SOURCE OUTPUT          writes OUTPUT
//   make_title_picture --check SOURCE OUTPUT  fails unless OUTPUT is up to date

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "picture_source.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 4 && std::string_view(argv[1]) == "--check";
  if (argc != 3 && !check) {
    std::cerr << "usage: make_title_picture [--check] SOURCE OUTPUT\n";
    return 2;
  }
  const std::string source_path = argv[check ? 2 : 1];
  const std::string output_path = argv[check ? 3 : 2];
  try {
    const std::string made =
        picture::constant_source(picture::parse_source(read_file(source_path)));
    if (check) {
      if (read_file(output_path) != made) {
        std::cerr << output_path << " is not what " << source_path
                  << " makes: rebuild it with the title_picture_source target\n";
        return 1;
      }
      return 0;
    }
    std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
    out << made;
    if (!out.flush()) {
      std::cerr << "cannot write " << output_path << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
