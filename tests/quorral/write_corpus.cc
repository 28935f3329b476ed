// Writes every lookup fixture into a folder, as the fuzzer's seed corpus.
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
  for (const LookupCase& c : LookupCases()) {
    std::ofstream(folder / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
  }
  return 0;
}
