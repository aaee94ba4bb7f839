// The miner's --help and --version: each is recognised only as the sole word after the program
// name, so every other command line keeps its usage line, messages and statuses.
#pragma once

// When argv is exactly ORXnew --help or ORXnew --version, prints the help text or the version
// line on standard output and returns the exit status: 0, or 1 when standard output cannot take
// the text. Returns -1, printing nothing, for every other command line.
int HELP_reply(int argc, char** argv);
