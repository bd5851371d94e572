// Writes a C++ source holding every file below a folder (the built
// interface) as byte arrays, with a table by absolute path. When the folder
// does not exist, a small built-in page takes its place so the program can
// be built without the interface's tool chain.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* FALLBACK_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>pavilune</title></head>"
    "<body><h1>pavilune</h1><p>The interface was not built into this program. Build it "
    "with npm run build in app/ and build the program again.</p></body></html>";

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 32 == 31) out << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed <folder> <output.cpp>\n";
    return 2;
  }
  fs::path folder = argv[1];
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  if (fs::is_directory(folder, error)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string name = "/" + fs::relative(entry.path(), folder).generic_string();
      // The name goes into a string literal as it is.
      if (name.find_first_of("\"\\\n") != std::string::npos) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      files.emplace_back(name, bytes);
    }
  }
  if (files.empty()) files.emplace_back("/index.html", FALLBACK_PAGE);
  std::sort(files.begin(), files.end());

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Made by the embed tool from the built interface; not edited by hand.\n"
         "#include \"assets.hpp\"\n\nnamespace pavilune {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "const unsigned char FILE_" << i << "[] = {";
    write_bytes(out, files[i].second);
    out << "0};\n";
  }
  out << "const Asset ASSETS[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {\"" << files[i].first << "\", FILE_" << i << ", " << files[i].second.size()
        << "},\n";
  }
  out << "};\n}  // namespace\n\nstd::span<const Asset> assets() { return ASSETS; }\n\n"
         "}  // namespace pavilune\n";
  return out ? 0 : 1;
}
