/*
 * Passes the whole argument list to App::main, then returns 0.
 */
#include <cstddef>
#include <span>

#include "quorral/Sources/App/app.h"

int main(int argc, char** argv) {
  const char* const* arguments = argv;
  App::main(std::span(arguments, static_cast<size_t>(argc)));
  return 0;
}
