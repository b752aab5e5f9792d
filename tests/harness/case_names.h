// The names of a parameterised suite's cases: each after its parameter's
// `name` field, so that a failing row is called what its table calls it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace harness {

struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace harness
