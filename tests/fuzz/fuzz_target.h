// What every fuzz target provides, and how it reports a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The entry point libFuzzer (or the replay driver) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken invariant aborts: the fuzzer then keeps the input that did it.
inline void check(bool holds) {
  if (!holds) std::abort();
}
