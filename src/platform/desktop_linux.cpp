#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/desktop.h"

namespace quindle::platform {

std::string user_name() {
  // The login's own variable first: the passwd lookup of a statically linked quindle-cli loads the
  // system's NSS modules, which need not match the C library it was linked with.
  if (const char* variable = std::getenv("USER"); variable && *variable) return variable;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name)
    return found->pw_name;
  return "";
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

}  // namespace quindle::platform
