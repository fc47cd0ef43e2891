#include <cstdio>
#include <cstring>

#include "src/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("lumvik %s\n", lumvik::kVersion);
    return 0;
  }
  std::printf("lumvik %s\nUsage: lumvik [--version]\n", lumvik::kVersion);
  return 0;
}
