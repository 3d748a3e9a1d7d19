// Completion for bash, written from the command table as the help is, so that what it offers
// is what the parser takes: commands, options (by command), the backends, files where a file
// goes, and the port names `zepoctl list` prints.
#pragma once

#include <span>
#include <string>

namespace zepo::zepoctl {

// The script, for share/bash-completion/completions/zepoctl (or to source by hand). It needs
// bash only, not the bash-completion package's helpers.
std::string BashCompletionScript(std::span<const std::string> backendNames);

}  // namespace zepo::zepoctl
