// The tool's wiping owner: every block it frees holds only zeros by then,
// through growth, trimming and moves; a secret option's text is blanked in
// the argument vector once copied.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cli.h"

namespace {

// Heap blocks taken while `g_watching` is set, checked when freed. The tool's
// wiping blocks come from malloc, which this binary interposes (not under
// AddressSanitizer, whose allocator must stay in place).
struct Block {
  void *p = nullptr;
  size_t n = 0;
};
std::array<Block, 64> g_blocks;
bool g_watching = false;
size_t g_freed = 0;
size_t g_freed_dirty = 0;

[[maybe_unused]] void check_freed(void *p) {
  for (auto &b : g_blocks) {
    if (b.p != p || !p) continue;
    const auto *bytes = static_cast<const unsigned char *>(p);
    bool clean = true;
    for (size_t i = 0; i < b.n; i++) clean &= bytes[i] == 0;
    g_freed++;
    g_freed_dirty += !clean;
    b = {};
    return;
  }
}

struct Watch {
  Watch() {
    g_blocks = {};
    g_freed = g_freed_dirty = 0;
    g_watching = true;
  }
  ~Watch() { g_watching = false; }
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define JWTLENS_WATCH_MALLOC 0
#else
#define JWTLENS_WATCH_MALLOC 1
extern "C" void *__libc_malloc(size_t);
extern "C" void __libc_free(void *);

extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  if (g_watching && p)
    for (auto &b : g_blocks)
      if (!b.p) {
        b = {p, n};
        break;
      }
  return p;
}
extern "C" void free(void *p) {
  check_freed(p);
  __libc_free(p);
}
#endif

namespace {

TEST(Wiped, FreesOnlyWipedBlocksThroughGrowthTrimAndMove) {
  if (!JWTLENS_WATCH_MALLOC) GTEST_SKIP() << "malloc is AddressSanitizer's here";
  const std::string filler(300000, 'x');  // the test's own block, not watched
  Watch watch;
  {
    cli::Wiped w("secret-bytes");
    w.append(filler);  // grows through several blocks
    w.keep(3, 5);
    EXPECT_EQ(w.view(), "ret-b");
    EXPECT_EQ(std::strlen(w.c_str()), 5u);
    cli::Wiped moved = std::move(w);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(moved.view(), "ret-b");
    moved = cli::Wiped("another");
    EXPECT_EQ(moved.view(), "another");
  }
  EXPECT_GE(g_freed, 3u);  // the first block, the grown one, the last one
  EXPECT_EQ(g_freed_dirty, 0u);
}

TEST(Wiped, SecretOptionIsCopiedAndBlankedInArgv) {
  char prog[] = "jwtlens", cmd[] = "verify", inline_form[] = "--secret=hunter2",
       flag[] = "--secret", separate[] = "swordfish";
  char *argv[] = {prog, cmd, inline_form, flag, separate};
  cli::Args args(5, argv, 2, "");
  for (const char *want : {"hunter2", "swordfish"}) {
    const cli::Expected<std::string_view> name = args.next();
    ASSERT_TRUE(name.ok());
    ASSERT_EQ(*name, "--secret");
    const cli::Expected<cli::Wiped> value = args.secret_value();
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->view(), want);
  }
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(std::string(inline_form, 9), "--secret=");
  for (size_t i = 9; i < sizeof inline_form; i++) EXPECT_EQ(inline_form[i], '\0');
  for (char c : separate) EXPECT_EQ(c, '\0');
}

}  // namespace
