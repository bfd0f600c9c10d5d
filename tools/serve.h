// jwtlens serve: the debugger page and its JSON API, served on a loopback
// address by the command-line tool.
#ifndef JWTLENS_TOOLS_SERVE_H
#define JWTLENS_TOOLS_SERVE_H

inline constexpr const char SERVE_HELP[] =
    "usage: jwtlens serve [--port N] [--host ADDR] [--open] [--cacert FILE]\n"
    "                     [--insecure-http]\n"
    "\n"
    "Serves the debugger page and its JSON API on http://127.0.0.1:8080/ until\n"
    "interrupted (Ctrl+C). Tokens and keys stay on this machine: the page loads\n"
    "nothing from elsewhere and the server answers only requests addressed to\n"
    "its own name and port, from its own page.\n"
    "  --port N     listen on port N; 0 picks a free port (the address is printed)\n"
    "  --host ADDR  listen on ADDR instead of 127.0.0.1 (prints a warning unless\n"
    "               ADDR is a loopback address)\n"
    "  --open       open the page in the desktop's browser (xdg-open)\n"
    "  --cacert FILE    trust the CA in FILE besides the system's store when the\n"
    "                   page asks for an issuer's keys\n"
    "  --insecure-http  let the page fetch keys from http:// URLs on this machine\n"
    "API: POST /api/decode {\"token\"}, /api/verify {\"token\",\"key\",\"descriptor\"},\n"
    "/api/encode {\"header\",\"payload\",\"key\",\"descriptor\"}, /api/inspect {\"key\"},\n"
    "/api/fetch-keys {\"issuer\"} or {\"jwks_uri\"} (the server fetches the JWK Set)\n"
    "with Content-Type: application/json; GET /api/example, /api/version.\n"
    "Limits: a body of 1 MiB, 5 s for a request's header and body, 100 requests\n"
    "per connection, 64 connections per client address and 128 in all.\n"
    "The access log (standard output) holds method, path, status and time only.\n";

// Runs `jwtlens serve` with the arguments that follow the command word
// (argv[0] is the first option). Serves until SIGINT or SIGTERM; returns the
// exit status: 0 after a clean stop, 2 for a usage error or when it cannot
// listen or stops listening.
int run_serve(int argc, char **argv);

#endif
