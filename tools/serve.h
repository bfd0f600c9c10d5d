// jwtlens serve: the debugger page and its JSON API, served on a loopback
// address by the command-line tool.
#ifndef JWTLENS_TOOLS_SERVE_H
#define JWTLENS_TOOLS_SERVE_H

// Runs `jwtlens serve` with the arguments that follow the command word
// (argv[0] is the first option). Serves until SIGINT or SIGTERM; returns the
// exit status: 0 after a clean stop, 1 when it cannot listen, 2 for a usage
// error.
int run_serve(int argc, char **argv);

#endif
