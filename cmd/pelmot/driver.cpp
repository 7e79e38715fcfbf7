#include "driver.hpp"
namespace pelmot {
int run_command(std::span<const std::string>) { return 0; }
}
