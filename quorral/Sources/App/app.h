// The program's entry type.
#ifndef QUORRAL_SOURCES_APP_APP_H_
#define QUORRAL_SOURCES_APP_APP_H_

#include <span>

struct App {
  // Writes the start frame number of the media file named by the one argument
  // after the program path, or 0, as one decimal line on standard output.
  // arguments are the process arguments, the program path first.
  static void main(std::span<const char* const> arguments);
};

#endif  // QUORRAL_SOURCES_APP_APP_H_
