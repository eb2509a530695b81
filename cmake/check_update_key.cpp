// Run once when the build is configured with an update key: the key is parsed
// by the launcher's own minisign code, so a key that configures is a key the
// launcher accepts. Prints the refusal and exits 1 otherwise.
#include <cstdio>

#include "os/minisign.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto key = quilmor::os::minisign::parse_public_key(argv[1]);
    if (!key) {
        std::fputs(key.error().c_str(), stdout);
        return 1;
    }
    return 0;
}
