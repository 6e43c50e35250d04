#include "console/conventions.hpp"

namespace console {

void await_continue(Console& con) {
  con.read_key_without_echo();
  con.read_key_without_echo();
}

}  // namespace console
