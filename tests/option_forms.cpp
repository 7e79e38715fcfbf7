// Prints every form the command's options are typed in, one a line: the table
// the tests check the manual page and the completions against.
#include <cstdio>
#include <string_view>

#include "options.hpp"

int main() {
  for (std::string_view form : pelmot::option_forms()) {
    std::printf("%.*s\n", static_cast<int>(form.size()), form.data());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
