#include <cstdio>

#include "pages/embedded_files.hpp"

int main() {
  std::printf("%zu page files\n", pages::embeddedFiles().size());
  return 0;
}
