/*
 * Decodes the arguments after the program name and runs the command with them.
 */
#include <string>
#include <vector>

#include "console.hpp"
#include "driver.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(pelmot::decode_lossy(argv[i]));
  return pelmot::run_command(args);
}
