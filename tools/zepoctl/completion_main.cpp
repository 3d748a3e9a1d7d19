// Writes zepoctl's bash completion to the file named, from the command table and the
// backends this build has. Run at build time.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "midi/service_choice.h"
#include "tools/zepoctl/completion.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zepoctl-completion FILE\n");
        return 2;
    }
    std::vector<std::string> backends;
    for (std::string_view name : zepo::midi::CompiledBackendNames())
        backends.emplace_back(name);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << zepo::zepoctl::BashCompletionScript(backends);
    file.close();
    if (!file) {
        std::fprintf(stderr, "zepoctl-completion: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
