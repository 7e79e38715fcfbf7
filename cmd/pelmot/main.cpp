/*
 * Exits with what run_command returns for the arguments.
 */
#include <string>
#include <vector>

#include "driver.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  // From 1: parse_command_line expects no program path.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return pelmot::run_command(args);
}
