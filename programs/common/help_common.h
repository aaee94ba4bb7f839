// What the --help and --version of both programs share: the version line, the option words both
// take, the text of --sep and of the environment variables, and the reply to --help or --version
// standing alone. The texts are macros, so that each program's help stays one string literal.
// Header only, so that it adds nothing to what the driver links.
#pragma once
#include <cstdio>
#include <cstring>

// "NAME VERSION\n": the project's version, which the build gives a help.cpp (BICLIQUES_VERSION),
// so both programs always print the same one.
#define COMMON_VERSION_LINE(NAME) NAME " " BICLIQUES_VERSION "\n"

// The option words both programs take, as their usage lines and option lists show them.
#define COMMON_WORD_INPUT "--input=rows|edges|names"
#define COMMON_WORD_SEP "--sep=blank|tab|comma|C"

// The usage line of the two words that stand alone.
#define COMMON_USAGE_ALONE(NAME) "       " NAME " --help | --version\n"

// The entry of --sep in a list of options: GAP between the word and its text, INDENT before the
// text's second line, so that each program keeps the column of its own list.
#define COMMON_OPTION_SEP(GAP, INDENT)                                        \
  "  " COMMON_WORD_SEP GAP "names: the separator (default: a tab, else a\n" \
  INDENT "comma, else a blank, as the first line shows)\n"

// The environment variables both programs read, the lines under each program's own heading.
#define COMMON_ENVIRONMENT                                                      \
  "  ORX_THREADS   thread count, a positive decimal number (default: the CPUs\n" \
  "                the process may run on; 1 runs the one-thread path)\n"       \
  "  ORX_PROGRESS  1 shows a status line on standard error even when it is not\n" \
  "                a terminal (by default one is shown when it is a terminal);\n" \
  "                0 never shows it\n"

// When argv is exactly PROGRAM --help or PROGRAM --version, prints help or version on standard
// output and returns 0, or failed when standard output cannot take the text. Returns -1,
// printing nothing, for every other command line.
inline int common_help_reply(int argc, char** argv, const char* help, const char* version,
                             int failed) {
  if (argc != 2) return -1;
  const char* text;
  if (strcmp(argv[1], "--help") == 0) {
    text = help;
  } else if (strcmp(argv[1], "--version") == 0) {
    text = version;
  } else {
    return -1;
  }
  if (fputs(text, stdout) == EOF || fflush(stdout) != 0) return failed;
  return 0;
}
