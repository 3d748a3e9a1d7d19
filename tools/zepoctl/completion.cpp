/*
 * Builds a bash completion script as one string, part generated from the command and option tables
 * and part fixed text. The generated part sets four variables and defines
 * `_zepoctl_command_options` and `_zepoctl_arguments`; the fixed part, `kHelpers`, reads and calls
 * them by those names, so a rename has to be made on both sides. On a completion request
 * `_zepoctl` rejoins the split words, finds the command, then offers option values, options,
 * commands or arguments. Lists are passed one entry a line, apart from the value options, which
 * are separated by spaces.
 */
#include "tools/zepoctl/completion.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "tools/zepoctl/command_line.h"

namespace zepo::zepoctl {
namespace {

// The script's fixed part: reading the line, the names of ports, and the dispatch over the
// tables the generated part sets.
constexpr std::string_view kHelpers = R"bash(
# Rejoins what bash split at ":" (port names are "client:port") into _zw and _zc.
_zepoctl_words() {
    _zw=() _zc=0
    local i
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        if ((i > 0)) && [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]]; then
            _zw[${#_zw[@]} - 1]+=${COMP_WORDS[i]}
        else
            _zw+=("${COMP_WORDS[i]}")
        fi
        ((i == COMP_CWORD)) && _zc=$((${#_zw[@]} - 1))
    done
}

# The word as meant, without the quote it opens with or the backslashes in it.
_zepoctl_unquoted() {
    local word=$1
    if [[ $word == [\"\']* ]]; then
        word=${word:1}
    else
        word=${word//\\/}
    fi
    printf '%s' "$word"
}

# Offers the lines of "$2" that begin with the word "$1" as meant.
_zepoctl_offer() {
    local typed line
    typed=$(_zepoctl_unquoted "$1")
    while IFS= read -r line; do
        [[ -n $line && ${line:0:${#typed}} == "$typed" ]] && COMPREPLY+=("$line")
    done <<<"$2"
    # Bash replaces only what follows the last ":" of the word.
    if [[ $typed == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local before=${typed%"${typed##*:}"} i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$before"}; done
    fi
}

# Names with spaces and the like: readline quotes them as it quotes file names.
_zepoctl_offer_quoted() {
    _zepoctl_offer "$1" "$2"
    compopt -o filenames 2>/dev/null
}

_zepoctl_files() {
    _zepoctl_offer_quoted "$1" "$(compgen -f -- "$(_zepoctl_unquoted "$1")")"
}

# The device names "zepoctl list" prints, through the backend the line names.
_zepoctl_ports() {
    local backend=() i
    for ((i = 1; i < ${#_zw[@]} - 1; i++)); do
        case ${_zw[i]} in
            --backend | -b) backend=(--backend "${_zw[i + 1]}") ;;
            --backend=*) backend=("${_zw[i]}") ;;
        esac
    done
    _zepoctl_offer_quoted "$1" "$("${_zw[0]}" "${backend[@]}" list 2>/dev/null | cut -f2-)"
}

_zepoctl() {
    COMPREPLY=()
    local _zw _zc
    _zepoctl_words
    local cur=${_zw[_zc]} prev=${_zw[_zc - 1]}
    # --option=value: the value is completed as after --option.
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*} cur=${cur#*=}
    elif [[ $cur == = && $prev == --* ]]; then
        cur=
    elif [[ $prev == = ]]; then
        prev=${_zw[_zc - 2]}
    fi
    case " $_zepoctl_value_options " in
        *" $prev "*)
            case $prev in
                --backend | -b) _zepoctl_offer "$cur" "$_zepoctl_backends" ;;
                --port | -p) _zepoctl_ports "$cur" ;;
                --firmware) _zepoctl_files "$cur" ;;
            esac
            return ;;
    esac
    # The command and, for syx, its first argument: the first words that are no option or value.
    local command= argument= i
    for ((i = 1; i < _zc; i++)); do
        case " $_zepoctl_value_options " in *" ${_zw[i]} "*) ((i++)); continue ;; esac
        case ${_zw[i]} in
            -l) [[ -z $command ]] && command=list ;;
            -*) ;;
            *) if [[ -z $command ]]; then command=${_zw[i]}; elif [[ -z $argument ]]; then argument=${_zw[i]}; fi ;;
        esac
    done
    if [[ $cur == -* ]]; then
        _zepoctl_offer "$cur" "$_zepoctl_global_options
$(_zepoctl_command_options "$command")"
    elif [[ -z $command ]]; then
        _zepoctl_offer "$cur" "$_zepoctl_commands"
    else
        _zepoctl_arguments "$command" "$argument" "$cur"
    fi
}
complete -F _zepoctl zepoctl
)bash";

// Joins with newlines and leaves none at the end: {"list", "ls"} gives "list\nls", and an empty
// set gives "". The set has already sorted the words and dropped duplicates. `_zepoctl_offer`
// reads line by line, so a word may hold spaces, but one with a newline counts as two.
std::string Lines(const std::set<std::string>& words) {
    std::string lines;
    for (const std::string& word : words)
        lines += (lines.empty() ? "" : "\n") + word;
    return lines;
}

// Gives "-p" for "--port", or an empty string when `ShortNameOf` returns 0; callers test for empty
// before adding a separator.
std::string ShortForm(std::string_view longName) {
    const char letter = ShortNameOf(longName);
    return letter == 0 ? "" : "-" + std::string(1, letter);
}

// Both spellings of an option, one a line.
std::string Spellings(std::string_view name) {
    const std::string shortForm = ShortForm(name);
    return std::string(name) + (shortForm.empty() ? "" : "\n" + shortForm);
}

// Between single quotes bash takes everything literally, newlines included, except the single
// quote itself. That one closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. Empty text gives '', still a valid word.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Aliases are offered beside the full names. Rows that share a name, told apart by their
// subcommand, collapse to one entry in the set.
std::string CommandNames() {
    std::set<std::string> names;
    for (const CommandInfo& command : Commands()) {
        names.emplace(command.name);
        if (!command.alias.empty())
            names.emplace(command.alias);
    }
    return Lines(names);
}

// Separated by spaces because the script looks a word up with `case " $_zepoctl_value_options " in
// *" $prev "*)`. It also uses the list to skip values while searching for the command: were --rate
// left out, the 5 in `--rate 5 list` would be taken for the command.
std::string ValueOptions() {
    std::string words;
    for (const OptionInfo& option : Options()) {
        if (option.rule == ValueRule::Flag)
            continue;
        words += " " + std::string(option.name);
        if (const std::string shortForm = ShortForm(option.name); !shortForm.empty())
            words += " " + shortForm;
    }
    // Drops the leading space. `substr(1)` throws on an empty string, so the table must hold at
    // least one option that takes a value.
    return words.substr(1);
}

// Kept in table order, flags included. The script puts a newline and the command's own options
// behind this list, so it needs no newline at its end.
std::string GlobalOptions() {
    std::string lines;
    for (const OptionInfo& option : Options()) {
        if (option.global)
            lines += (lines.empty() ? "" : "\n") + Spellings(option.name);
    }
    return lines;
}

// The names a command row answers to, as a case pattern ("list | ls").
std::string CasePattern(const CommandInfo& command) {
    return std::string(command.name) + (command.alias.empty() ? "" : " | " + std::string(command.alias));
}

// Every command's own options; rows of one name (syx) share them.
std::string CommandOptionsFunction() {
    std::string body = "_zepoctl_command_options() {\n    case $1 in\n";
    std::set<std::string_view> done;
    for (const CommandInfo& command : Commands()) {
        // Bash runs only the first matching branch of a `case`, so the first row of a name writes
        // the branch for all its rows and later ones are skipped. The pattern takes its alias from
        // that first row.
        if (!done.insert(command.name).second)
            continue;
        // An entry can itself be two lines, "--port\n-p"; joined by `Lines`, the result is still
        // one spelling a line. An option listed by several rows appears once.
        std::set<std::string> options;
        for (const CommandInfo& row : Commands()) {
            if (row.name == command.name) {
                for (std::string_view name : row.options)
                    options.insert(Spellings(name));
            }
        }
        // A command without options gets no branch, and the function then prints nothing. The list
        // is an argument to printf's '%s\n', not the format, since text starting with "--" would
        // be read as an option of printf.
        if (!options.empty())
            body += "        " + CasePattern(command) + ") printf '%s\\n' " + ShellQuoted(Lines(options)) +
                    " ;;\n";
    }
    return body + "    esac\n}\n";
}

// What goes where a command's arguments are: files, syx's targets, or nothing to offer.
std::string ArgumentsFunction() {
    std::set<std::string> targets;
    std::string fileCommands;
    for (const CommandInfo& command : Commands()) {
        // The names of commands with these three actions are offered as the first argument of syx,
        // along with the subcommands collected below.
        if (command.action == Action::SendFrame || command.action == Action::SetChannel ||
            command.action == Action::Channel) {
            targets.emplace(command.name);
        }
        if (!command.subcommand.empty())
            targets.emplace(command.subcommand);
        if (command.argument && command.argument->rule == ValueRule::File)
            fileCommands += (fileCommands.empty() ? "" : " | ") + std::string(command.name);
    }
    std::string body = "_zepoctl_arguments() {\n    case $1 in\n";
    // Without a file command the pattern would be empty, a syntax error in bash, so the branch is
    // left out. It comes before the syx branch and would hide it if a row named syx took a file
    // argument.
    if (!fileCommands.empty())
        body += "        " + fileCommands + ") _zepoctl_files \"$3\" ;;\n";
    // $2 is the first argument already complete before the cursor. It is empty while that word is
    // still being typed, so `syx fi` is matched against the targets, and nothing is offered for
    // later words.
    body += "        syx) [[ -z $2 ]] && _zepoctl_offer \"$3\" " + ShellQuoted(Lines(targets)) + " ;;\n";
    return body + "    esac\n}\n";
}

}  // namespace

// Backend names may come in any order and with repeats; the set sorts them and keeps one of each.
std::string BashCompletionScript(std::span<const std::string> backendNames) {
    std::set<std::string> backends(backendNames.begin(), backendNames.end());
    std::string script =
        "# bash completion for zepoctl, written from its command table when zepoctl is built.\n"
        "_zepoctl_commands=" +
        ShellQuoted(CommandNames()) + "\n_zepoctl_global_options=" + ShellQuoted(GlobalOptions()) +
        "\n_zepoctl_value_options=" + ShellQuoted(ValueOptions()) +
        "\n_zepoctl_backends=" + ShellQuoted(Lines(backends)) + "\n\n" + CommandOptionsFunction() + "\n" +
        ArgumentsFunction();
    // The fixed part goes last because it ends with the `complete` line that registers `_zepoctl`;
    // by then all it relies on is defined.
    return script + std::string(kHelpers);
}

}  // namespace zepo::zepoctl
