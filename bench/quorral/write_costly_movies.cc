// Writes the costly movies of the lookup tests into a folder for the
// benchmark, and prints the name and expected line of each.
//   quorral_costly_movies FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/quorral/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const CostlyCase& c : CostlyCases()) {
    const box_writer::Bytes file = c.make();
    std::ofstream(folder / (c.name + ".mov"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::printf("%s %u\n", c.name.c_str(), c.frame.value_or(0));
  }
  return 0;
}
