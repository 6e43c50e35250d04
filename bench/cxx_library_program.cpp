// A second yardstick: a C++ program that does nothing but load the C++
// standard library and set up its streams, as every program using it does.
#include <iostream>

int main() {
  std::cout.flush();
}
