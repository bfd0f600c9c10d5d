// The completion scripts of bash, zsh and fish, written from the command
// table: every command, each one's options with the words they take, and
// what its operand is.
#include "cli.h"

namespace cli {

namespace {

// What completes after an option, or as an operand.
enum class Complete { nothing, words, files };

// Turns the command table into shell script text, with one generator per shell behind
// completion_script(). This choice decides for all three what follows an option: a word list wins
// over everything, then the exact value name "FILE" asks for file names. The last answer covers
// both plain flags and free-form values, so callers look at `value` to tell them apart. The
// generators walk options through each_option() and read the operand through operand_words() and
// operand_files(). They hold no state and return the whole script as a string.
Complete after(const Option &o) {
  if (o.words) return Complete::words;
  return o.value && std::string_view(o.value) == "FILE" ? Complete::files : Complete::nothing;
}

// The names of `commands`, separated by spaces.
std::string command_names(std::span<const Command> commands) {
  std::string names;
  for (const Command &c : commands) names += std::string(names.empty() ? "" : " ") + c.name;
  return names;
}

// The words of a command's operand ("" for files or none).
std::string operand_words(const Command &c, std::span<const Command> commands) {
  // A null operand becomes "", since a string_view cannot be built from a null pointer.
  const std::string_view kind = c.operand ? c.operand : "";
  if (kind == "command") return command_names(commands);
  return kind == "shell" ? "bash zsh fish" : "";
}

bool operand_files(const Command &c) { return c.operand && std::string_view(c.operand) == "file"; }

// Calls f(option) for every option of `c`, group by group.
template <class F>
void each_option(const Command &c, F &&f) {
  // An empty group adds nothing, so a command need not fill its whole array.
  for (const Options group : c.options)
    for (const Option &o : group) f(o);
}

// `text` inside single quotes for the shell, with `specials` escaped by a
// backslash and a quote written as '\'' (POSIX shells and zsh) or \' (fish).
std::string quoted(std::string_view text, std::string_view specials, bool fish) {
  std::string q = "'";
  for (const char ch : text) {
    // A POSIX quote cannot be escaped inside single quotes, so the text closes, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'. Fish does accept \' inside.
    if (ch == '\'')
      q += fish ? "\\'" : "'\\''";
    else if (specials.find(ch) != std::string_view::npos)
      q += std::string("\\") + ch;
    else
      q += ch;
  }
  return q + "'";
}

// ---------------------------------------------------------------- bash

std::string bash(std::span<const Command> commands) {
  std::string values, cases;
  for (const Command &c : commands) {
    std::string opts;
    each_option(c, [&](const Option &o) {
      opts += std::string(o.name) + " ";
      // Flags get no branch in the script's first case, so the word after one is completed like
      // any other.
      if (!o.value) return;
      // The pattern joins command and option, as in "decode --color", because the same option may
      // take different words under another command.
      values += std::string("    \"") + c.name + " " + o.name + "\") ";
      switch (after(o)) {
        case Complete::words:
          values += "COMPREPLY=($(compgen -W \"" + std::string(o.words) + "\" -- \"$cur\"));";
          break;
        case Complete::files:
          values += "COMPREPLY=($(compgen -f -- \"$cur\"));";
          break;
        case Complete::nothing:
          break;
      }
      // Returns even when nothing was offered, so that option names or operands are not suggested
      // where a free-form value belongs.
      values += " return;;\n";
    });
    // --help is appended here rather than taken from the table; `opts` already ends in a space
    // when it has options. Names and words land inside double quotes unescaped, so they must hold
    // no characters special to the shell there.
    cases += std::string("    ") + c.name + ") opts=\"" + opts + "--help\" words=\"" +
             operand_words(c, commands) + "\" files=" + (operand_files(c) ? "1" : "") + ";;\n";
  }
  return "# bash completion for jwtlens; load it with: source <(jwtlens completion bash)\n"
         "_jwtlens() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local opts words files\n"
         "  COMPREPLY=()\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"" +
         command_names(commands) +
         " --help --version\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case \"${COMP_WORDS[1]} $prev\" in\n" +
         values +
         "  esac\n"
         "  case ${COMP_WORDS[1]} in\n" +
         cases +
         "    *) return;;\n"
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  elif [ -n \"$words\" ]; then\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  elif [ -n \"$files\" ]; then\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _jwtlens jwtlens\n";
}

// ---------------------------------------------------------------- zsh

// One _arguments entry: '*--name=[about]:VALUE:action' (any option may repeat).
std::string zsh_entry(const Option &o) {
  // The "=" lets zsh accept the value in the same word or the next one. `about` is read for every
  // option, so it must not be null, and a "]" in it would end the description early.
  std::string entry = std::string("*") + o.name + (o.value ? "=" : "") + "[" + o.about + "]";
  if (o.value) {
    entry += std::string(":") + o.value + ":";
    switch (after(o)) {
      case Complete::words:
        entry += std::string("(") + o.words + ")";
        break;
      case Complete::files:
        entry += "_files";
        break;
      case Complete::nothing:
        // A lone space as the action tells _arguments that a value is required but has no
        // completions.
        entry += " ";
        break;
    }
  }
  return quoted(entry, "", false);
}

std::string zsh(std::span<const Command> commands) {
  std::string described, cases;
  for (const Command &c : commands) {
    // _describe splits each entry at the first colon into name and description, so a command name
    // must not contain one.
    described += "    " + quoted(std::string(c.name) + ":" + c.summary, "", false) + "\n";
    cases += std::string("        ") + c.name + ") _arguments -s \\\n";
    each_option(c, [&](const Option &o) { cases += "            " + zsh_entry(o) + " \\\n"; });
    // Written without a trailing backslash; whatever follows brings its own " \" and newline
    // first. The continuation thus never dangles before ";;".
    cases += "            '--help[describe the command]'";
    const std::string words = operand_words(c, commands);
    if (!words.empty())
      cases += " \\\n            " +
               quoted(":" + std::string(c.operand) + ":(" + words + ")", "", false);
    if (operand_files(c)) cases += " \\\n            '*:file:_files'";
    cases += " ;;\n";
  }
  // The #compdef tag has to be the first line for zsh's autoloading to find it. The closing test
  // serves both ways of loading: autoloaded, the file runs as the body of _jwtlens and must call
  // the function it has just defined; sourced, it only registers it.
  return "#compdef jwtlens\n"
         "# zsh completion for jwtlens; load it with: source <(jwtlens completion zsh)\n"
         "_jwtlens() {\n"
         "  local curcontext=$curcontext state line\n"
         "  local -a commands\n"
         "  commands=(\n" +
         described +
         "  )\n"
         "  _arguments -C '(- 1 *)--help[list the commands]' \\\n"
         "    '(- 1 *)--version[print the version]' '1:command:->command' \\\n"
         "    '*::argument:->argument' && return\n"
         "  case $state in\n"
         "    command) _describe -t commands 'jwtlens command' commands ;;\n"
         "    argument)\n"
         "      case $line[1] in\n" +
         cases +
         "      esac ;;\n"
         "  esac\n"
         "}\n"
         "if [ \"$funcstack[1]\" = _jwtlens ]; then _jwtlens \"$@\"; else compdef _jwtlens "
         "jwtlens; fi\n";
}

// ---------------------------------------------------------------- fish

std::string fish(std::span<const Command> commands) {
  const std::string head = "complete -c jwtlens -n ";
  // The bare -f turns file names off for the whole command, which is why file options and file
  // operands below turn them back on with -F.
  std::string s =
      "# fish completion for jwtlens; load it with: jwtlens completion fish | source\n"
      "complete -c jwtlens -f\n" +
      head + "__fish_use_subcommand -l help -d 'list the commands'\n" + head +
      "__fish_use_subcommand -l version -d 'print the version'\n";
  for (const Command &c : commands)
    s +=
        head + "__fish_use_subcommand -a " + c.name + " -d " + quoted(c.summary, "\\", true) + "\n";
  for (const Command &c : commands) {
    // This condition limits each following line to one command, so options of other commands stay
    // out of the menu.
    const std::string when = head + "'__fish_seen_subcommand_from " + c.name + "' ";
    each_option(c, [&](const Option &o) {
      // Fish's -l wants the name without dashes: "--json" gives "-l json". Every name in the table
      // must therefore start with "--".
      s += when + "-l " + std::string(o.name).substr(2);
      switch (after(o)) {
        case Complete::words:
          // -x means a value is required and files are not offered; -a lists the words. The
          // backslash is escaped because fish reads it as an escape even inside single quotes.
          s += " -x -a " + quoted(o.words, "\\", true);
          break;
        case Complete::files:
          s += " -r -F";
          break;
        case Complete::nothing:
          // A free-form value still needs -x, or fish would treat the option as a flag and
          // complete the next word as an operand.
          if (o.value) s += " -x";
          break;
      }
      s += " -d " + quoted(o.about, "\\", true) + "\n";
    });
    s += when + "-l help -d 'describe the command'\n";
    const std::string words = operand_words(c, commands);
    if (!words.empty()) s += when + "-a " + quoted(words, "\\", true) + "\n";
    if (operand_files(c)) s += when + "-F\n";
  }
  return s;
}

}  // namespace

// The shell name must match exactly, in lower case; the empty result is how a caller recognises an
// unsupported shell.
std::string completion_script(std::string_view shell, std::span<const Command> commands) {
  if (shell == "bash") return bash(commands);
  if (shell == "zsh") return zsh(commands);
  if (shell == "fish") return fish(commands);
  return "";
}

}  // namespace cli
