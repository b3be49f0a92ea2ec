#pragma once
// The rows of a parameterised table are structs whose first member is `const char* nome`; a
// row's test is named by it: INSTANTIATE_TEST_SUITE_P(Casos, Suite, Values(...), NomeDaLinha()).

#include <gtest/gtest.h>

#include <string>

struct NomeDaLinha {
  template <class Linha>
  std::string operator()(const ::testing::TestParamInfo<Linha>& linha) const {
    return linha.param.nome;
  }
};
