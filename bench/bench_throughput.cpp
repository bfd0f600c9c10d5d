// jwt_verify from several threads at once: each thread verifies the same
// typical token of one family (the key given as PEM, read on every call) as
// fast as it can. Tokens per second of all threads together, on 1, 2, 4 and 8
// threads and on as many threads as the machine has cores.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "bench_data.h"
#include "jwtlens.h"
#include "verify_loop.h"

namespace {

void throughput_verify(benchmark::State &state, bench::VerifyCase c) {
  bench::verify_loop(state, c);
  state.SetItemsProcessed(state.iterations());
}

const int registered = [] {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (const bench::VerifyCase &c :
       {bench::HS256_VERIFY, bench::RS256_VERIFY, bench::ES256_VERIFY, bench::EDDSA_VERIFY}) {
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
        (std::string("throughput_verify/") + c.alg).c_str(), throughput_verify, c);
    for (int n : {1, 2, 4, 8}) b->Threads(n);
    if (cores > 8 || (cores > 1 && cores != 2 && cores != 4 && cores != 8)) b->Threads(cores);
    b->UseRealTime();
  }
  return 0;
}();

}  // namespace
