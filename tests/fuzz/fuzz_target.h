// What every fuzz target provides, and how it reports a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The entry point libFuzzer (or the replay driver) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken invariant aborts: the fuzzer then keeps the input that did it.
inline void check(bool holds) {
  if (!holds) std::abort();
}

// Takes fixed-size pieces off the front of a fuzz input, until it runs out.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t used = 0;

  bool take(void* out, std::size_t n) {
    if (size - used < n) return false;
    std::memcpy(out, data + used, n);
    used += n;
    return true;
  }
};
