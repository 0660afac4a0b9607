// A program that does nothing but wait until a signal ends it: tests copy it where they need a
// process of an executable of their own, started with whatever arguments they choose.

#include <unistd.h>

int main() {
  for (;;) {
    ::pause();
  }
}
