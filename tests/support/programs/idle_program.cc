// A program that does nothing but wait until a signal ends it: tests copy it where they need a
// process of an executable of their own, started with whatever arguments they choose. Asked
// "--get-id", it answers like RustDesk: it prints the file "get-id" beside it and ends, with 1
// when there is none.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--get-id") == 0) {
    std::string path = argv[0];
    path = path.substr(0, path.find_last_of('/') + 1) + "get-id";
    std::ifstream answer(path);
    if (!answer) {
      std::cerr << "no ID yet\n";
      return 1;
    }
    std::cout << answer.rdbuf();
    return 0;
  }
  for (;;) {
    ::pause();
  }
}
